#pragma once
// Process-wide state objects, one per type, registered at start-up in a fixed order.
// Registering a type twice is a programming error that ends the process.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace shell {

// One distinct address per type; works for types that are only declared.
template <class T>
inline constexpr char state_key = 0;

class StateRegistry {
public:
    // `name` is recorded in the registration log (start-up order is checked by tests).
    template <class T>
    void manage(std::shared_ptr<T> value, std::string name) {
        std::lock_guard lock(mu_);
        auto [it, inserted] = items_.emplace(static_cast<const void*>(&state_key<T>), std::static_pointer_cast<void>(value));
        if (!inserted) duplicate(name);
        order_.push_back(std::move(name));
    }

    // The registered object; asking for an unregistered type is a programming error.
    template <class T>
    T& get() const {
        auto p = find(static_cast<const void*>(&state_key<T>));
        if (!p) missing();
        return *static_cast<T*>(p.get());
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        return std::static_pointer_cast<T>(find(static_cast<const void*>(&state_key<T>)));
    }

    std::vector<std::string> order() const {
        std::lock_guard lock(mu_);
        return order_;
    }

private:
    std::shared_ptr<void> find(const void* t) const {
        std::lock_guard lock(mu_);
        auto it = items_.find(t);
        return it == items_.end() ? nullptr : it->second;
    }
    [[noreturn]] static void duplicate(const std::string& name);
    [[noreturn]] static void missing();

    mutable std::mutex mu_;
    std::unordered_map<const void*, std::shared_ptr<void>> items_;
    std::vector<std::string> order_;
};

}  // namespace shell
