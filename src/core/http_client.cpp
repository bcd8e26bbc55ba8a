/*
 * Runs HTTP transfers on curl's multi-socket interface, with asio supplying socket readiness and
 * the timer. Client::start() checks a request and posts it to the client's strand, where
 * begin_hop() builds one easy handle per hop; redirects are followed here and not by curl. Body
 * bytes go from on_write() through a chunk builder into a deque that next() and try_next() empty.
 * Transfers are driven on the strand, while what the consumer shares is guarded by the transfer's
 * mutex. A full buffer pauses curl, and the consumer posts a resume once it has drained to half
 * the limit.
 */
#include "core/http_client.hpp"
#include "core/test_settings.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/child.hpp"
#include "core/notify.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace core::http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Headers that carry nothing of the user's and may follow a redirect to another origin; every other
// header (a cookie, a profile PIN, an API key...) goes only to the first URL's origin, as the
// Authorization does. A Referer does not follow an https → http hop.
bool goes_to_any_origin(std::string_view name, bool downgrade) {
    static constexpr std::string_view plain[] = {"user-agent", "accept", "accept-language", "range", "if-range",
                                                 "if-none-match", "if-modified-since", "content-type",
                                                 "cache-control", "pragma", "referer"};
    for (auto p : plain) {
        if (name.size() != p.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < p.size() && same; ++i)
            same = (name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i]) == p[i];
        if (same) return !(downgrade && p == "referer");
    }
    return false;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}
// curl's receive buffer for a transfer whose consumer holds at most `buffer_limit` bytes.
std::size_t read_size(std::size_t buffer_limit) {
    // A quarter of the limit, kept between 16 KiB and 256 KiB: a limit of 128 KiB gives 32 KiB, 16
    // KiB is raised from 4 KiB to 16 KiB, and 8 MiB is cut to 256 KiB.
    return std::clamp<std::size_t>(buffer_limit / 4, 16 * 1024, 256 * 1024);
}
void curl_global() {
    // Clients may be built on several threads at once, and curl's global set-up must run just once
    // before the first handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

// The first match wins when a name is repeated. The view points into `headers`, so it must not
// outlive the list or a change to it.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

// One transfer. Members under "consumer side" are guarded by `mu`; the rest is touched only on the
// client's strand.
struct Transfer::State {
    // consumer side
    std::mutex mu;
    std::deque<Chunk> chunks;
    // The sum of the sizes in `chunks` until a cancel: publish() adds to it, next() and try_next()
    // subtract.
    std::size_t buffered = 0;
    // Set by on_write() when the limit is reached and cleared by the consumer, which then posts
    // the resume.
    bool paused = false;
    std::optional<Head> head;
    std::optional<Error> error;
    // Set when the transfer ends without having been cancelled, with or without an error. Chunks
    // may still be queued at that point.
    bool finished = false;
    bool cancelled = false;
    Notify wake;

    // strand side
    std::shared_ptr<Client::Impl> client;
    // Filled before the transfer is posted and not written afterwards, so both sides may read it.
    Request req;
    boost::urls::url first_url;
    // The URL of the present hop and the base for a relative Location. `first_url` stays fixed, as
    // the origin that private headers belong to.
    boost::urls::url current;
    // Kept apart from `req.method` because a redirect may turn it into GET, with `send_body`
    // cleared alongside.
    std::string method;
    bool send_body = true;
    int hops = 0;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* resolve_list = nullptr;
    // curl writes into this array through a plain pointer, so the state must outlive the easy
    // handle; the entry in `transfers` sees to that.
    char errbuf[CURL_ERROR_SIZE] = {};
    long hop_status = 0;
    Headers hop_headers;
    bool head_delivered = false;
    std::optional<boost::urls::url> redirect_to;
    std::uint64_t body_bytes = 0;
    bool too_large = false;
    Clock::time_point last_rx = Clock::now();
    std::optional<asio::steady_timer> stall_timer, total_timer;
    bool done = false;  // strand-side: the transfer has ended one way or another
    // Body bytes of the current curl call, handed to the consumer as one chunk when it returns
    // (curl delivers a read in pieces of at most 16 KiB).
    ChunkBuilder fill{0};  // sized by start() from the request's buffer limit
    bool fill_queued = false;
};

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
    struct Sock {
        explicit Sock(asio::strand<asio::any_io_executor>& s, int fd) : d(s, fd) {}
        asio::posix::stream_descriptor d;
        // The directions curl last asked for. arm() reads it again after each event, so a change
        // takes effect without cancelling a wait.
        int want = 0;
        // At most one wait per direction is outstanding; arm() relies on this to be callable at
        // any time.
        bool pending[2] = {false, false};  // read, write
        // Handlers hold the Sock by shared pointer and can run after curl has given up the
        // descriptor. This flag tells them to leave the number alone, as it may already belong to
        // another socket.
        bool closed = false;
    };

    explicit Impl(asio::any_io_executor ex, ClientOptions o)
        : strand(asio::make_strand(ex)), timer(strand), options(std::move(o)) {
        curl_global();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }
    ~Impl() {
        // Runs on the strand or after the last posted handler: nothing else touches curl now.
        for (auto& [easy, t] : transfers) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            t->easy = nullptr;
        }
        // Closing the remaining connections can call back into forget_socket(), so `socks` has to
        // be intact until this returns.
        curl_multi_cleanup(multi);
        // The descriptors belong to curl, so they are released from asio instead of being closed
        // by it.
        for (auto& [fd, s] : socks) {
            s->closed = true;
            boost::system::error_code ec;
            (void)s->d.release();
        }
    }

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    ClientOptions options;
    CURLM* multi = nullptr;
    // Each entry keeps its transfer alive while curl holds raw pointers to it.
    std::unordered_map<CURL*, std::shared_ptr<Transfer::State>> transfers;
    std::unordered_map<curl_socket_t, std::shared_ptr<Sock>> socks;
    // Transfers with body bytes not yet handed out; valid only within one strand handler.
    std::vector<Transfer::State*> filling;

    // ---- curl callbacks (on the strand, inside curl_multi_socket_action) ----

    static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        auto* self = static_cast<Impl*>(userp);
        if (what == CURL_POLL_REMOVE) {
            self->forget_socket(fd);
            return 0;
        }
        auto it = self->socks.find(fd);
        std::shared_ptr<Sock> s;
        if (it == self->socks.end()) {
            s = std::make_shared<Sock>(self->strand, fd);
            self->socks.emplace(fd, s);
        } else {
            s = it->second;
        }
        s->want = what;
        // Both directions are tried and arm() ignores the one not wanted: CURL_POLL_INOUT starts
        // two waits, CURL_POLL_IN only the read.
        self->arm(s, fd, 0);
        self->arm(s, fd, 1);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* userp) {
        auto* self = static_cast<Impl*>(userp);
        // A negative timeout is curl's way of asking for the timer to be removed.
        if (timeout_ms < 0) {
            self->timer.cancel();
            return 0;
        }
        // Setting a new expiry cancels the earlier wait, whose handler then sees an error and
        // returns. A timeout of 0 also goes through the timer, because curl must not be entered
        // again from inside its own callback.
        self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
        self->timer.async_wait(
            asio::bind_executor(self->strand, [w = self->weak_from_this()](boost::system::error_code ec) {
                if (ec) return;
                if (auto s = w.lock()) s->action(CURL_SOCKET_TIMEOUT, 0);
            }));
        return 0;
    }

    static int on_close_socket(void* clientp, curl_socket_t fd) {
        // Asio has to let go while the descriptor is still open; once closed, the same number can
        // come back for a new socket and would meet the old entry.
        static_cast<Impl*>(clientp)->forget_socket(fd);
        return ::close(fd);
    }

    static curl_socket_t on_open_socket(void* clientp, curlsocktype, curl_sockaddr* addr) {
        auto* t = static_cast<Transfer::State*>(clientp);
        // The test sees the address curl is about to connect to, not the host name, and is
        // repeated for each connection opened, including those for redirects. A refusal makes that
        // connection attempt fail.
        if (t->req.allow_address && !t->req.allow_address(&addr->addr, addr->addrlen)) return CURL_SOCKET_BAD;
        return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer::State*>(userp);
        std::size_t len = size * n;
        std::string_view line(data, len);
        // A status line opens a new header block, so the headers of a 100 answer do not mix with
        // those of the 200 that follows it.
        if (line.substr(0, 5) == "HTTP/") {
            t->hop_status = 0;
            t->hop_headers.clear();
            std::size_t sp = line.find(' ');
            // For "HTTP/1.1 404 Not Found" the space is at 8 and the three characters from 9 give
            // 404. Without a space the status stays 0.
            if (sp != std::string_view::npos) t->hop_status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
            return len;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) {
            if (t->hop_status >= 100 && t->hop_status < 200) return len;  // interim answer
            if (!t->client->head_complete(*t)) return 0;                  // abort: redirect taken
            return len;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return len;
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        value = text::trim_blanks(value);
        t->hop_headers.push_back(Header{std::string(name), std::string(value)});
        return len;
    }

    static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer::State*>(userp);
        std::size_t len = size * n;
        if (len == 0) return 0;
        if (!t->head_delivered) {
            // Body of a redirect being followed, or of an answer without the header end seen.
            if (t->redirect_to) return 0;
            t->client->head_complete(*t);
        }
        // The count is of bytes as curl delivers them, which is after decompression. With a
        // maximum of 1000 and 900 taken, a piece of 100 passes, while one of 101 is refused whole
        // and ends the transfer.
        if (t->req.max_body && t->body_bytes + len > *t->req.max_body) {
            t->too_large = true;
            return 0;
        }
        {
            std::lock_guard lk(t->mu);
            if (t->cancelled) return 0;
            // Bytes still in the builder count too, or one long curl call could run far past the
            // limit. The test comes before the append, so the total can exceed the limit by one
            // piece. curl keeps a paused piece and delivers it again after the resume, which is
            // why nothing has been counted yet.
            if (t->buffered + t->fill.pending() >= t->req.buffer_limit) {
                t->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
        }
        auto& self = *t->client;
        // A piece is not split: when it does not fit, what has been gathered goes out first.
        if (t->fill.room() < len) self.publish(*t);
        t->fill.append(data, len);
        // The flag keeps a transfer from being listed twice when curl calls several times within
        // one action.
        if (!t->fill_queued) {
            t->fill_queued = true;
            self.filling.push_back(t);
        }
        t->body_bytes += len;
        t->last_rx = Clock::now();
        return len;
    }

    // Hands the bytes gathered so far to the consumer as one chunk.
    void publish(Transfer::State& t) {
        if (t.fill.pending() == 0) return;
        Chunk c = t.fill.take();
        {
            std::lock_guard lk(t.mu);
            // A cancel has already emptied the deque, and bytes that arrive late must not refill
            // it.
            if (t.cancelled) return;
            t.buffered += c.size();
            t.chunks.push_back(std::move(c));
        }
        t.wake.notify_one();
    }

    // After every call into curl that may deliver body bytes.
    void publish_filled() {
        for (std::size_t i = 0; i < filling.size(); ++i) {
            filling[i]->fill_queued = false;
            publish(*filling[i]);
        }
        filling.clear();
    }

    // ---- socket readiness ----

    void forget_socket(curl_socket_t fd) {
        auto it = socks.find(fd);
        // curl may report the removal and then close the socket, so a second call for the same
        // descriptor finds nothing and returns.
        if (it == socks.end()) return;
        it->second->closed = true;
        (void)it->second->d.release();
        socks.erase(it);
    }

    // Waits for readiness in direction `dir` (0 read, 1 write) while curl wants it. Readiness that is
    // already there is seen by a poll first, so no edge is ever missed.
    void arm(const std::shared_ptr<Sock>& s, curl_socket_t fd, int dir) {
        const int flag = dir == 0 ? CURL_POLL_IN : CURL_POLL_OUT;
        if (s->closed || s->pending[dir] || !(s->want & flag)) return;
        s->pending[dir] = true;
        pollfd p{fd, static_cast<short>(dir == 0 ? POLLIN : POLLOUT), 0};
        auto fire = [w = weak_from_this(), s, fd, dir](boost::system::error_code ec) {
            // Cleared before any return, since a direction left pending could not be armed again.
            s->pending[dir] = false;
            auto self = w.lock();
            if (!self || s->closed || ec == asio::error::operation_aborted) return;
            self->action(fd, ec ? CURL_CSELECT_ERR : (dir == 0 ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
            // The action may have made curl drop this socket, so `closed` is tested again before
            // the next wait.
            if (!s->closed) self->arm(s, fd, dir);
        };
        if (::poll(&p, 1, 0) > 0) {
            // Posted instead of called, because arm() can be running inside a curl callback.
            asio::post(strand, [fire] { fire({}); });
        } else {
            s->d.async_wait(dir == 0 ? asio::posix::stream_descriptor::wait_read
                                     : asio::posix::stream_descriptor::wait_write,
                            asio::bind_executor(strand, fire));
        }
    }

    void action(curl_socket_t fd, int ev) {
        int running = 0;
        curl_multi_socket_action(multi, fd, ev, &running);
        // Has to come before collect(): the last bytes must be queued before the transfer is
        // marked finished, and the raw pointers in `filling` are good only while the transfers are
        // still held.
        publish_filled();
        collect();
    }

    // ---- transfer life ----

    void collect() {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* easy = m->easy_handle;
            // Copied now, because the message is no longer valid once its handle is removed from
            // the multi handle.
            CURLcode rc = m->data.result;
            auto it = transfers.find(easy);
            if (it == transfers.end()) continue;
            // This reference keeps the state alive when release_easy() erases the map's entry.
            auto t = it->second;
            release_easy(*t);
            if (t->done) continue;
            // Looked at before `rc`, because a hop stopped for its redirect ends with a curl error
            // that is expected.
            if (t->redirect_to) {
                auto next = std::move(*t->redirect_to);
                // Moving the value out leaves the optional engaged. Without the reset, on_write()
                // would refuse the next hop's body.
                t->redirect_to.reset();
                begin_hop(t, std::move(next));
                continue;
            }
            if (rc == CURLE_OK) {
                if (!t->head_delivered) head_complete(*t);
                // Tested in this order because curl reports a body over the limit only as a failed
                // write; `too_large` tells the two apart.
                finish(*t, std::nullopt);
            } else if (t->too_large) {
                finish(*t, Error{ErrorKind::too_large, "body larger than " + std::to_string(*t->req.max_body) + " bytes"});
            } else {
                // The error buffer has the details of this failure; when curl left it empty, the
                // general text for the code is used.
                std::string msg = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(rc));
                ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timeout : ErrorKind::transport;
                finish(*t, Error{kind, std::move(msg)});
            }
        }
    }

    void release_easy(Transfer::State& t) {
        if (t.easy) {
            // Erasing can drop the map's reference, so a caller must hold its own. The lists are
            // freed after the handle, because curl reads them for as long as it exists.
            transfers.erase(t.easy);
            curl_multi_remove_handle(multi, t.easy);
            curl_easy_cleanup(t.easy);
            t.easy = nullptr;
        }
        if (t.header_list) curl_slist_free_all(t.header_list);
        if (t.resolve_list) curl_slist_free_all(t.resolve_list);
        t.header_list = t.resolve_list = nullptr;
    }

    // Ends the transfer (strand): frees curl's side, stops the timers, tells the consumer.
    void finish(Transfer::State& t, std::optional<Error> err) {
        // Timers, a cancel and collect() can all reach this point; the first one decides the
        // outcome.
        if (t.done) return;
        t.done = true;
        release_easy(t);
        if (t.stall_timer) t.stall_timer->cancel();
        if (t.total_timer) t.total_timer->cancel();
        {
            std::lock_guard lk(t.mu);
            // After a cancel the error recorded by Transfer::cancel() stands and is not replaced.
            if (!t.cancelled) {
                if (err) t.error = std::move(err);
                t.finished = true;
            }
            // Reset under the mutex because the consumer copies this pointer from other threads.
            t.client.reset();  // breaks the cycle with `transfers`
        }
        t.wake.notify_one();
    }

    // The end of a header block of a final (non-1xx) answer. False when the transfer must stop to
    // follow a redirect.
    bool head_complete(Transfer::State& t) {
        // When the hops are used up the redirect itself becomes the answer: with a maximum of 5,
        // the sixth 3xx reaches the consumer as its head. The same happens when Location is absent
        // or cannot be resolved.
        if (t.req.follow_redirects && t.hop_status >= 300 && t.hop_status <= 399 && t.hops < t.req.max_redirects) {
            auto loc = find_header(t.hop_headers, "location");
            if (loc && text::visible_ascii_or_tab(*loc)) {
                auto next = core::url::resolve(t.current, *loc);
                if (next) {
                    // A 303, or a 301 or 302 that answers a POST, continues as a GET without a
                    // body. A 307 or 308 keeps method and body, and so does a PUT answered with
                    // 301.
                    if (t.hop_status == 303 || ((t.hop_status == 301 || t.hop_status == 302) && t.method == "POST")) {
                        t.method = "GET";
                        t.send_body = false;
                    }
                    // collect() starts the next hop from this value. The false result makes
                    // on_header() return 0, which stops the present hop before its body.
                    t.redirect_to = std::move(*next);
                    ++t.hops;
                    return false;
                }
            }
        }
        // A copy for the strand, so that on_write() need not lock to learn whether the head is
        // out.
        t.head_delivered = true;
        {
            std::lock_guard lk(t.mu);
            t.head = Head{t.hop_status, t.hop_headers, std::string(t.current.buffer()), t.hops};
        }
        t.wake.notify_one();
        return true;
    }

    void begin_hop(const std::shared_ptr<Transfer::State>& t, boost::urls::url url) {
        // Worked out before `current` is overwritten, as it compares the old scheme with the new
        // one. On the first hop there is no old URL, hence the test of `hops`.
        const bool downgrade = t->hops > 0 && t->current.scheme() == "https" && url.scheme() == "http";
        t->current = std::move(url);
        t->hop_status = 0;
        t->hop_headers.clear();
        t->errbuf[0] = 0;
        if (!core::url::is_http(t->current)) {
            // curl is limited to http(s) as well; this names the refusal plainly.
            finish(*t, Error{ErrorKind::transport, "Protocol \"" + std::string(t->current.scheme()) + "\" not supported"});
            return;
        }
        // Checked on each hop, so a redirect from https to http fails as well.
        if (t->req.https_only && t->current.scheme() != "https") {
            finish(*t, Error{ErrorKind::transport, "only https is allowed, not \"" + std::string(t->current.scheme()) + "\""});
            return;
        }
        CURL* e = curl_easy_init();
        t->easy = e;
        curl_easy_setopt(e, CURLOPT_URL, t->current.buffer().data());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Keeps curl from using signals, which would affect the whole multi-threaded process.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Following here lets each hop choose its headers anew and check its URL first.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close_socket);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        if (t->req.allow_address) {
            curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket);
            curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
        }
        if (!t->req.pinned_addresses.empty()) {
            // Entries are in curl's own host:port:address form and are passed on as given. The
            // list must last as long as the handle.
            for (const auto& p : t->req.pinned_addresses) t->resolve_list = curl_slist_append(t->resolve_list, p.c_str());
            curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);
        }
        // Bigger reads mean fewer receive calls, callbacks and chunks; the buffer stays well under
        // the consumer's limit so that a full read rarely meets a paused transfer.
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(read_size(t->req.buffer_limit)));
        if (!t->req.use_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
        if (t->req.decompress) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        if (t->req.http1_only) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // Zero leaves curl's own connect limit in force.
        if (t->req.connect_timeout.count() > 0)
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->req.connect_timeout.count()));
        if (options.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());

        // Compared with the first URL and not with the previous hop, so a chain from A to B and
        // back to A sends the private headers to A again.
        const bool first_origin = core::url::is_same_origin(t->first_url, t->current);
        for (const auto& h : t->req.headers) {
            if (!first_origin && !goes_to_any_origin(h.name, downgrade)) continue;
            t->header_list = curl_slist_append(t->header_list, (h.name + ": " + h.value).c_str());
        }
        if (t->req.authorization && first_origin)
            t->header_list = curl_slist_append(t->header_list, ("Authorization: " + *t->req.authorization).c_str());
        if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

        const bool has_body = t->send_body && t->req.body.has_value();
        // NOBODY tells curl that no body follows; with the method name alone it would wait for
        // one.
        if (t->method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (t->method == "GET" && !has_body) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            if (has_body) {
                // The size must be set before COPYPOSTFIELDS, which otherwise copies only up to
                // the first zero byte.
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->req.body->size()));
                curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, t->req.body->data());
            }
            // POSTFIELDS already implies POST, so only other cases name the method: a PUT with a
            // body, a DELETE, or a POST without one.
            if (t->method != "POST" || !has_body) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
        }
        transfers.emplace(e, t);
        // Adding the handle makes curl ask for a timeout through on_timer(), and its expiry starts
        // the work. The map entry comes first, so the state is owned before curl can use it.
        curl_multi_add_handle(multi, e);
    }

    // Fails the transfer when no body byte arrived for `stall_timeout`; time spent paused by the
    // consumer does not count.
    void start_stall_watch(const std::shared_ptr<Transfer::State>& t) {
        if (!t->stall_timer) t->stall_timer.emplace(strand);
        // Arriving bytes only move `last_rx` and leave the timer alone. With a limit of 30 s and
        // the last byte at 10 s, the timer fires at 30 s, finds 20 s of silence and is set again
        // for 40 s.
        t->stall_timer->expires_at(t->last_rx + t->req.stall_timeout);
        t->stall_timer->async_wait(asio::bind_executor(strand, [this_ = shared_from_this(), t](boost::system::error_code ec) {
            // An expired timer's handler may already be queued when finish() cancels it and then
            // arrives without an error, so `done` is tested too.
            if (ec || t->done) return;
            bool paused;
            {
                std::lock_guard lk(t->mu);
                paused = t->paused;
            }
            if (paused) {
                // Restarts the count, which gives a resumed transfer a full period before it can
                // be called stalled.
                t->last_rx = Clock::now();
            } else if (Clock::now() - t->last_rx >= t->req.stall_timeout) {
                this_->finish(*t, Error{ErrorKind::timeout, "no data received for " +
                                                              std::to_string(t->req.stall_timeout.count()) + " ms"});
                return;
            }
            this_->start_stall_watch(t);
        }));
    }

    void start(const std::shared_ptr<Transfer::State>& t) {
        // The timers are set before begin_hop(), which can finish the transfer at once over a
        // refused scheme; finish() then finds them and cancels them.
        if (t->req.stall_timeout.count() > 0) start_stall_watch(t);
        if (t->req.total_timeout.count() > 0) {
            t->total_timer.emplace(strand);
            // Set once for the whole transfer, so redirects share the same time limit.
            t->total_timer->expires_after(t->req.total_timeout);
            t->total_timer->async_wait(asio::bind_executor(strand, [this_ = shared_from_this(), t](boost::system::error_code ec) {
                if (ec || t->done) return;
                this_->finish(*t, Error{ErrorKind::timeout, "time limit of " + std::to_string(t->req.total_timeout.count()) +
                                                               " ms reached"});
            }));
        }
        begin_hop(t, t->first_url);
    }

    void resume(const std::shared_ptr<Transfer::State>& t) {
        // The transfer may have ended between the consumer's post and this job.
        if (t->done || !t->easy) return;
        // curl can deliver the held bytes inside this very call, so they are published and
        // completions collected as after any other action.
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
        publish_filled();
        collect();
    }

    void cancel(const std::shared_ptr<Transfer::State>& t) {
        if (t->done) return;
        finish(*t, std::nullopt);
    }
};

std::optional<std::string> refusal(const Request& r) {
    for (const auto& h : r.headers) {
        if (!text::header_name_ok(h.name)) return "invalid header name \"" + text::excerpt(h.name) + "\"";
        // The message names the header and leaves out its value.
        if (!text::header_value_ok(h.value)) return "invalid value for header \"" + text::excerpt(h.name) + "\"";
    }
    if (r.authorization && !text::header_value_ok(*r.authorization)) return "invalid value for header \"authorization\"";
    if (!text::header_name_ok(r.method)) return "invalid method";
    auto parsed = core::url::parse(r.url);
    if (!parsed) return parsed.error();
    if (!core::url::is_http(*parsed)) return "url must be http or https";
    return std::nullopt;
}

Client::Client(asio::any_io_executor ex, ClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(ex), std::move(options))) {}

Client::~Client() {
    // Ends every transfer on the strand; the multi handle goes with the last reference.
    asio::post(impl_->strand, [impl = impl_] {
        // finish() erases from `transfers`, so the loop works on a copy, which also keeps the
        // states alive.
        std::vector<std::shared_ptr<Transfer::State>> all;
        for (auto& [e, t] : impl->transfers) all.push_back(t);
        for (auto& t : all) {
            {
                std::lock_guard lk(t->mu);
                // Stored first because finish() is given no error and leaves this one in place for
                // the consumer.
                if (!t->finished) t->error = Error{ErrorKind::cancelled, "client closed"};
            }
            impl->finish(*t, std::nullopt);
        }
    });
}

Client& Client::shared() {
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed.
    static Client* c = new Client(Runtime::get().executor(), default_options());
    return *c;
}

ClientOptions default_options() {
    ClientOptions o;
    o.ca_file = test_settings::extra_ca_file();
    return o;
}

std::shared_ptr<Transfer> Client::start(Request request) {
    auto t = std::make_shared<Transfer::State>();
    auto handle = std::make_shared<Transfer>(t);
    std::optional<std::string> refused = refusal(request);
    if (refused) {
        // A refusal still returns a handle, and head() and next() report the error. No lock is
        // needed, as no other thread has the state yet.
        t->error = Error{ErrorKind::invalid_request, *refused};
        t->finished = true;
        t->done = true;
        return handle;
    }
    // refusal() has parsed the same text successfully, so the result holds a value.
    t->first_url = *core::url::parse(request.url);
    t->method = request.method;
    // Twice curl's read size: a limit of 1 MiB gives 512 KiB. This and the lines above read
    // `request` before it is moved from.
    t->fill = ChunkBuilder(2 * read_size(request.buffer_limit));
    t->req = std::move(request);
    t->client = impl_;
    asio::post(impl_->strand, [impl = impl_, t] { impl->start(t); });
    return handle;
}

Transfer::~Transfer() { cancel(); }

void Transfer::cancel() {
    {
        std::lock_guard lk(s_->mu);
        // A finished transfer keeps its queued chunks and its result; cancelling it changes
        // nothing.
        if (s_->finished || s_->cancelled) return;
        // From here on_write() and publish() drop what arrives, even before the posted job reaches
        // curl.
        s_->cancelled = true;
        s_->error = Error{ErrorKind::cancelled, "cancelled"};
        s_->chunks.clear();
    }
    s_->wake.notify_one();
    // `client` is read on the strand only; the posted job holds the state alive.
    std::shared_ptr<Client::Impl> impl;
    {
        std::lock_guard lk(s_->mu);
        impl = s_->client;
    }
    if (impl) asio::post(impl->strand, [impl, s = s_] { impl->cancel(s); });
}

asio::awaitable<Result<Head, Error>> Transfer::head() {
    for (;;) {
        {
            std::lock_guard lk(s_->mu);
            // Tested before the error, so the head stays available when the body fails later, and
            // repeated calls get a copy of it.
            if (s_->head) co_return *s_->head;
            if (s_->error) co_return fail(*s_->error);
            if (s_->finished) co_return fail(Error{ErrorKind::transport, "no answer"});
        }
        co_await s_->wake.async_wait();
    }
}

std::optional<Chunk> Transfer::try_next() {
    std::optional<Chunk> got;
    std::shared_ptr<Client::Impl> impl;
    {
        std::lock_guard lk(s_->mu);
        // Empty can mean waiting, ended or failed; next() tells these apart.
        if (s_->chunks.empty()) return got;
        got.emplace(std::move(s_->chunks.front()));
        s_->chunks.pop_front();
        s_->buffered -= got->size();
        // Resuming at half the limit and not at the first free byte avoids a pause and a resume
        // for each chunk: a limit of 1 MiB resumes at 512 KiB or less.
        if (s_->paused && s_->buffered <= s_->req.buffer_limit / 2) {
            s_->paused = false;
            impl = s_->client;
        }
    }
    if (impl) asio::post(impl->strand, [impl, s = s_] { impl->resume(s); });
    return got;
}

asio::awaitable<Result<std::optional<Chunk>, Error>> Transfer::next() {
    for (;;) {
        bool resume = false;
        std::optional<Chunk> got;
        std::shared_ptr<Client::Impl> impl;
        {
            std::lock_guard lk(s_->mu);
            // Queued chunks go first, then the error, then the end, so a transfer that breaks
            // after three chunks yields those three before it fails.
            if (!s_->chunks.empty()) {
                got.emplace(std::move(s_->chunks.front()));
                s_->chunks.pop_front();
                s_->buffered -= got->size();
                if (s_->paused && s_->buffered <= s_->req.buffer_limit / 2) {
                    s_->paused = false;
                    resume = true;
                    impl = s_->client;
                }
            } else if (s_->error) {
                co_return fail(*s_->error);
            } else if (s_->finished) {
                co_return std::optional<Chunk>();
            }
        }
        if (resume && impl) asio::post(impl->strand, [impl, s = s_] { impl->resume(s); });
        if (got) co_return got;
        // The same wake serves the head and the body, so a wake may bring no chunk; the loop looks
        // again.
        co_await s_->wake.async_wait();
    }
}

}  // namespace core::http
