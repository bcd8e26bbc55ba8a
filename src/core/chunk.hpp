#pragma once
// Chunk: an immutable run of bytes shared by reference counting. A chunk is filled once, by the
// code that makes it, and then handed through queues and writers without further copies.

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

class Chunk {
public:
    Chunk() = default;
    explicit Chunk(std::string bytes) {
        if (bytes.empty()) return;
        auto owner = std::make_shared<const std::string>(std::move(bytes));
        size_ = owner->size();
        bytes_ = std::shared_ptr<const char>(owner, owner->data());
    }
    // One allocation holds the count and the bytes.
    static Chunk copy_of(const void* data, std::size_t size) {
        Chunk c;
        if (size == 0) return c;
        auto bytes = std::make_shared_for_overwrite<char[]>(size);
        char* at = bytes.get();
        std::memcpy(at, data, size);
        c.bytes_ = std::shared_ptr<const char>(std::move(bytes), at);
        c.size_ = size;
        return c;
    }
    // Bytes owned elsewhere (a slice of a larger buffer, say): they must not change while any chunk
    // made from them lives.
    Chunk(std::shared_ptr<const char> bytes, std::size_t size) : bytes_(size ? std::move(bytes) : nullptr), size_(size) {}
    Chunk(const Chunk&) = default;
    Chunk& operator=(const Chunk&) = default;
    Chunk(Chunk&& o) noexcept : bytes_(std::move(o.bytes_)), size_(std::exchange(o.size_, 0)) {}
    Chunk& operator=(Chunk&& o) noexcept {
        bytes_ = std::move(o.bytes_);
        size_ = std::exchange(o.size_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return bytes_.get(); }
    std::string_view view() const { return std::string_view(data(), size_); }
    boost::asio::const_buffer buffer() const { return boost::asio::buffer(data(), size_); }

private:
    std::shared_ptr<const char> bytes_;
    std::size_t size_ = 0;
};

// Fixed-size buffers handed out as shared slabs: a slab whose last owner is gone comes back for a
// later take() (the last one freed first: its bytes were just used, so it is likely still in
// cache), `kept` at most. The slabs' deleters may run on any thread and after the pool is gone.
class SlabPool {
public:
    SlabPool(std::size_t size, std::size_t kept) : spare_(std::make_shared<Spare>()), size_(size), kept_(kept) {
        spare_->slabs.reserve(kept);  // the deleters never allocate
    }
    std::size_t size() const { return size_; }

    std::shared_ptr<char[]> take() const {
        std::unique_ptr<char[]> slab;
        {
            std::lock_guard lk(spare_->mu);
            if (!spare_->slabs.empty()) {
                slab = std::move(spare_->slabs.back());
                spare_->slabs.pop_back();
            }
        }
        if (!slab) slab.reset(new char[size_]);
        return std::shared_ptr<char[]>(slab.release(), [spare = std::weak_ptr<Spare>(spare_), kept = kept_](char* p) {
            std::unique_ptr<char[]> slab(p);
            if (auto s = spare.lock()) {
                std::lock_guard lk(s->mu);
                if (s->slabs.size() < kept) s->slabs.push_back(std::move(slab));
            }
        });
    }

private:
    struct Spare {
        std::mutex mu;
        std::vector<std::unique_ptr<char[]>> slabs;
    };
    std::shared_ptr<Spare> spare_;
    std::size_t size_, kept_;
};

// Gathers many small writes into slabs and cuts them into chunks without a further copy: take()
// answers the bytes appended since the last take(). Bytes already taken are never written again; a
// slab lives while a chunk cut from it does. Full-size slabs whose chunks are all gone are reused.
class ChunkBuilder {
public:
    explicit ChunkBuilder(std::size_t slab_size) : pool_(slab_size, 4) {}

    std::size_t pending() const { return end_ - start_; }
    std::size_t room() const { return cap_ - end_; }

    void append(const void* data, std::size_t n) {
        if (n == 0) return;
        if (n > room()) {
            // A fresh slab; bytes not taken yet move along with them (callers take() first to avoid it).
            const std::size_t keep = pending();
            const std::size_t cap = std::max(pool_.size(), keep + n);
            auto slab = cap == pool_.size() ? pool_.take() : std::make_shared_for_overwrite<char[]>(cap);
            if (keep) std::memcpy(slab.get(), slab_.get() + start_, keep);
            slab_ = std::move(slab);
            cap_ = cap;
            start_ = 0;
            end_ = keep;
        }
        std::memcpy(slab_.get() + end_, data, n);
        end_ += n;
    }

    Chunk take() {
        if (pending() == 0) return Chunk();
        Chunk c(std::shared_ptr<const char>(slab_, slab_.get() + start_), pending());
        start_ = end_;
        return c;
    }

private:
    SlabPool pool_;
    std::shared_ptr<char[]> slab_;
    std::size_t cap_ = 0, start_ = 0, end_ = 0;
};

}  // namespace core
