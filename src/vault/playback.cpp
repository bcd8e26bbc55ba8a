#include "vault/playback.hpp"

#include <charconv>
#include <deque>
#include <memory>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "vault/container.hpp"

namespace vault {

namespace {

// An unsigned 64-bit decimal: an optional '+', then digits only.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    s = s.substr(s.size() - suffix.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view value, std::uint64_t len) {
    value = core::text::trim_ascii_space(value);
    if (value.size() < 6 || value.substr(0, 6) != "bytes=") return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start_text = core::text::trim_ascii_space(value.substr(0, dash));
    if (start_text.empty()) return std::nullopt;
    auto start = parse_u64(start_text);
    if (!start || *start >= len) return std::nullopt;
    auto end_text = core::text::trim_ascii_space(value.substr(dash + 1));
    std::uint64_t end = len - 1;
    if (!end_text.empty()) {
        auto e = parse_u64(end_text);
        if (!e) return std::nullopt;
        end = std::min(*e, len - 1);
    }
    if (end < *start) return std::nullopt;
    return std::pair{*start, end};
}

std::string_view mime_for(std::string_view name) {
    if (ends_with_ci(name, ".m3u8") || ends_with_ci(name, ".m3u")) return "application/vnd.apple.mpegurl";
    if (ends_with_ci(name, ".ts")) return "video/mp2t";
    if (ends_with_ci(name, ".vtt")) return "text/vtt";
    if (ends_with_ci(name, ".mkv")) return "video/x-matroska";
    if (ends_with_ci(name, ".webm")) return "video/webm";
    return "video/mp4";
}

std::optional<std::string> allowed_origin(std::optional<std::string_view> origin) {
    if (!origin) return std::nullopt;
    for (unsigned char c : *origin)
        if (c < 0x21 || c > 0x7e) return std::nullopt;
    for (std::string_view own : {"plim://localhost", "http://plim.localhost", "https://plim.localhost"})
        if (*origin == own) return std::string(*origin);
    return std::nullopt;
}

std::string entry_name_for(bool segmented, std::string_view extension) {
    if (segmented) return "master.m3u8";
    bool ok = !extension.empty();
    for (char c : extension)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    return "stream." + std::string(ok ? extension : "mp4");
}

void Sessions::insert(const std::string& token, Session session, std::uint64_t now) {
    std::lock_guard lock(mu_);
    std::erase_if(map_, [now](const auto& kv) {
        const auto last = kv.second.last_use;
        return (now > last ? now - last : 0) > session_idle_limit_ms;
    });
    session.last_use = now;
    map_.insert_or_assign(token, std::move(session));
}

std::optional<Session> Sessions::touch(const std::string& token, std::uint64_t now) {
    std::lock_guard lock(mu_);
    auto it = map_.find(token);
    if (it == map_.end()) return std::nullopt;
    const auto last = it->second.last_use;
    if ((now > last ? now - last : 0) > session_idle_limit_ms) {
        map_.erase(it);
        return std::nullopt;
    }
    it->second.last_use = now;
    return it->second;
}

std::size_t Sessions::size() {
    std::lock_guard lock(mu_);
    return map_.size();
}

namespace {

// Chunks opened ahead of the one going out: two, each on its own pool thread.
constexpr std::size_t read_ahead = 2;

// One chunk's step: filled on the pool, read on the strand once `done`.
struct Step {
    std::uint64_t expected = 0;  // bytes the range needs from this chunk
    bool done = false;
    std::optional<core::Chunk> block;
    std::exception_ptr error;
};

}  // namespace

struct DecryptingStream::State {
    State(io::File f, const Key& k) : file(std::move(f)), key(k) {}
    ~State() { wipe(key); }
    const io::File file;  // read with pread: steps share it
    Key key;
    // Chunk buffers, reused once the last block cut from one is gone: for the chunks being opened
    // and the one going out.
    core::SlabPool buffers{chunk_sealed, read_ahead + 1};
    // Strand side.
    std::uint64_t next = 0;  // first position not yet given to a step
    std::uint64_t last = 0;
    std::exception_ptr failure;  // once set, every later call ends with it
    std::deque<std::shared_ptr<Step>> steps;  // in range order
    std::optional<boost::asio::steady_timer> wake;
};

namespace {

// Opens the chunk holding `p` and answers its bytes from p up to `last` at most: the chunk is read
// into a buffer of its own (the read fills it) and opened in place there.
core::Chunk open_step(const DecryptingStream::State& st, std::uint64_t p, std::uint64_t last) {
    const std::uint64_t n = p / chunk_plain;
    const std::uint64_t o = p % chunk_plain;
    auto buffer = st.buffers.take();
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.get());
    std::span<std::uint8_t> sealed(bytes, chunk_sealed);
    auto got = st.file.read_at(chunk_offset(n), sealed);
    if (!got) throw std::runtime_error(got.error());
    Aead aead(st.key);
    auto opened = open_chunk(aead, n, sealed.first(*got), bytes);
    if (!opened) throw std::runtime_error(opened.error());
    if (o >= *opened) throw std::runtime_error("the download holds fewer bytes than it promises");
    const std::uint64_t e = std::min<std::uint64_t>(o + (last - p + 1), *opened);
    const char* first = buffer.get() + o;
    return core::Chunk(std::shared_ptr<const char>(std::move(buffer), first), static_cast<std::size_t>(e - o));
}

// Gives steps to the pool until `read_ahead` are under way or the range is covered.
void queue_reads_ahead(const std::shared_ptr<DecryptingStream::State>& st, boost::asio::any_io_executor strand) {
    if (!st->wake) st->wake.emplace(strand);
    while (!st->failure && st->steps.size() < read_ahead && st->next <= st->last) {
        const std::uint64_t p = st->next;
        st->next = std::min(st->last, (p / chunk_plain + 1) * chunk_plain - 1) + 1;
        auto step = std::make_shared<Step>();
        step->expected = st->next - p;
        st->steps.push_back(step);
        // The strand's context keeps running until the step is back (it may outlive the stream).
        auto back = boost::asio::prefer(strand, boost::asio::execution::outstanding_work.tracked);
        boost::asio::post(core::Runtime::get().blocking(), [st, step, back, p, last = st->last]() {
            std::optional<core::Chunk> block;
            std::exception_ptr error;
            try {
                block.emplace(open_step(*st, p, last));
            } catch (...) {
                error = std::current_exception();
            }
            boost::asio::post(back, [st, step, block = std::move(block), error]() mutable {
                step->block = std::move(block);
                step->error = error;
                step->done = true;
                st->wake->cancel();
            });
        });
    }
}

}  // namespace

DecryptingStream::DecryptingStream(io::File file, const Key& content_key, std::uint64_t first, std::uint64_t last)
    : state_(std::make_shared<State>(std::move(file), content_key)) {
    state_->next = first;
    state_->last = last;
}

DecryptingStream::~DecryptingStream() = default;

boost::asio::awaitable<std::optional<core::Chunk>> DecryptingStream::next() {
    auto st = state_;
    auto strand = co_await boost::asio::this_coro::executor;
    if (st->failure) std::rethrow_exception(st->failure);
    queue_reads_ahead(st, strand);
    if (st->steps.empty()) co_return std::nullopt;
    auto step = st->steps.front();
    while (!step->done) {
        st->wake->expires_at(boost::asio::steady_timer::time_point::max());
        co_await st->wake->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    st->steps.pop_front();
    if (step->error) {
        st->failure = step->error;
        st->steps.clear();  // what was read ahead is never sent
        std::rethrow_exception(st->failure);
    }
    if (step->block->size() < step->expected) {
        // The chunk ends before the range does: this block goes out, then the response fails.
        st->failure = std::make_exception_ptr(std::runtime_error("the download holds fewer bytes than it promises"));
        st->steps.clear();
    }
    queue_reads_ahead(st, strand);  // keep the next chunks opening while this block goes out
    co_return std::move(*step->block);
}

}  // namespace vault
