/*
 * Lets a function return plain values for success and fail(...) for failure. Failure is a type of
 * its own, so the compiler can tell an error from a value even when both are strings, and it
 * converts to whichever Result the function declares.
 */
#pragma once
// Result<T>: a value or an error text. Failures are values here, never exceptions.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
    return {std::forward<E>(e)};
}
// Preferred over the template for literals and const char*, so the failure owns its text instead
// of pointing at the caller's.
inline Failure<std::string> fail(const char* e) { return {std::string(e)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // Choosing the side by index keeps Result<std::string>, where T and E are the same type,
    // unambiguous.
    Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Result itself is excluded so that copies and moves go to their own constructors.
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                 !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    template <class F>
    Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // std::get throws std::bad_variant_access on the wrong side, so test the result before
    // reading.
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const E& error() const { return std::get<1>(v_); }
    E& error() { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F>
    Result(Failure<F> f) : err_(E(std::move(f.error))), ok_(false) {}
    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const E& error() const { return err_; }

private:
    // Default-built on success, so error() is readable then too, unlike in the general form.
    E err_{};
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace core
