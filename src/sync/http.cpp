/*
 * Posts to the portal through one libcurl easy handle that each HttpClient owns and reuses from
 * request to request. http_post sets every option again on each call and points the header and
 * write callbacks at a BodyReceiver on its own stack. After the transfer it clears the handle's
 * pointers into that frame. BodyReceiver looks at the status when each header block ends and then
 * keeps a body in full, keeps only its start, or refuses it. BodyBuffer holds the kept bytes in
 * blocks. The result is sorted by whether a final status arrived, then by size and transfer error,
 * and the kept body is made valid UTF-8.
 */
#include "sync/http.hpp"
#include "text.hpp"

#include <curl/curl.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quillonda {

namespace {

// A throw leaves the flag unset, so the next HttpClient constructor tries the global set-up again;
// the exception reaches that constructor's caller.
void init_curl_once() {
    // curl's global set-up is not thread-safe; cycles run on several task threads.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    });
}

// A body kept in blocks while it arrives, so one without a Content-Length never needs room for
// twice its size as it grows; joined once at the end.
class BodyBuffer {
public:
    // Only the first block is sized from an announced length. A body of exactly that length then
    // fills one block, and take() moves it out without a copy. For example, a Content-Length of
    // 3,000,000 gives one block of at least 3,000,000 bytes.
    void reserve(std::size_t size) {
        if (blocks_.empty()) blocks_.emplace_back().reserve(size);
    }

    // Each part fills the last block up to its capacity, then opens new blocks of at least
    // kBlockBytes. From empty, 2.5 MiB becomes blocks of 1 MiB, 1 MiB and 0.5 MiB. With n of 0 no
    // block is made.
    void append(const char* data, std::size_t n) {
        while (n > 0) {
            if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity())
                blocks_.emplace_back().reserve(kBlockBytes);
            std::string& block = blocks_.back();
            const std::size_t part = std::min(n, block.capacity() - block.size());
            block.append(data, part);
            data += part;
            n -= part;
        }
    }

    // With no blocks the result is empty. With several, the sizes are summed and reserved once,
    // and each block's memory is released as soon as it has been copied.
    std::string take() {
        if (blocks_.size() == 1) return std::move(blocks_.front());
        std::size_t size = 0;
        for (const auto& block : blocks_) size += block.size();
        std::string whole;
        whole.reserve(size);
        for (auto& block : blocks_) {
            whole += block;
            std::string().swap(block);
        }
        return whole;
    }

private:
    static constexpr std::size_t kBlockBytes = 1024 * 1024;
    std::vector<std::string> blocks_;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Receives one answer's body within the limits: a success answer up to kLargestAnswerBytes, of
// any other answer the first kErrorBodyKeptBytes; every byte is counted.
class BodyReceiver {
public:
    BodyReceiver(CURL* handle, bool keep) : handle_(handle), keep_(keep) {}

    // Called with every header line; a block ends with an empty line. A success answer that
    // announces a larger body is refused before any of it is read.
    bool header_line(std::string_view line) {
        // curl passes each header line with its line ending, so a block's end is exactly "\r\n" or
        // "\n". An interim 1xx block followed by a 200 block sets status_ twice, and the final
        // block's status is the one that stays.
        if (line != "\r\n" && line != "\n") return true;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status_);
        // Interim blocks and answers outside 2xx are not size-checked here; their bodies are cut
        // in body_part instead.
        if (status_ < 200 || !is_success(status_)) return true;
        // The length stays -1 when the answer announces none; such a body is then limited only in
        // body_part.
        curl_off_t length = -1;
        curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // The announced length is refused even with keep_ false, so a dropped success answer over
        // 256 MiB still ends the transfer.
        if (length > static_cast<curl_off_t>(kLargestAnswerBytes)) {
            too_large_ = true;
            // Returning false makes receive_header take 0 bytes, and curl aborts with a write
            // error. http_post then reports kAnswerTooLarge because it checks too_large_ before
            // the error code.
            return false;
        }
        if (keep_ && length > 0) body_.reserve(static_cast<std::size_t>(length));
        return true;
    }

    bool body_part(const char* data, std::size_t n) {
        // received_ counts every byte, kept or not; it becomes HttpAnswer::body_size.
        received_ += n;
        if (!keep_) return true;
        if (is_success(status_)) {
            // Checked before the part is kept, so no more than the limit is ever held.
            if (received_ > kLargestAnswerBytes) {
                // A body of exactly kLargestAnswerBytes is kept in full. One more byte ends the
                // transfer here, as a length refusal does.
                too_large_ = true;
                return false;
            }
            body_.append(data, n);
        } else if (kept_ < kErrorBodyKeptBytes) {
            // Only the room left under the cap is kept. With parts of 40 KiB and 40 KiB, all of
            // the first and 24 KiB of the second are kept; later parts are only counted.
            const std::size_t part = std::min(n, kErrorBodyKeptBytes - kept_);
            body_.append(data, part);
            kept_ += part;
        }
        return true;
    }

    bool too_large() const { return too_large_; }
    std::size_t received() const { return received_; }
    std::string take() { return body_.take(); }

private:
    CURL* handle_;
    bool keep_;
    long status_ = 0;
    bool too_large_ = false;
    std::size_t received_ = 0;
    std::size_t kept_ = 0;
    BodyBuffer body_;
};

size_t receive_header(char* data, size_t size, size_t count, void* receiver) {
    const size_t n = size * count;
    // A header line is not NUL-terminated, so it is viewed by its length n.
    return static_cast<BodyReceiver*>(receiver)->header_line(std::string_view(data, n)) ? n : 0;
}

size_t receive_body(char* data, size_t size, size_t count, void* receiver) {
    const size_t n = size * count;
    // Taking less than was given ends the transfer.
    return static_cast<BodyReceiver*>(receiver)->body_part(data, n) ? n : 0;
}

// The list is freed on every exit, including a throw from add. curl_slist_append returns null on
// failure and leaves the old list intact, so `list` keeps pointing at what must be freed.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) throw std::bad_alloc();
        list = next;
    }
};

}  // namespace

struct HttpClient::Impl {
    CURL* handle = nullptr;
    PortalTimeouts timeouts;
    char error[CURL_ERROR_SIZE] = {};
};

// As HttpClient's friend, this lets the functions here reach impl_ without HttpClient exposing it.
struct HttpAccess {
    static HttpClient::Impl& of(HttpClient& client) { return *client.impl_; }
};

// If curl_easy_init fails the constructor throws, and the unique_ptr frees the Impl.
HttpClient::HttpClient(PortalTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
    init_curl_once();
    impl_->handle = curl_easy_init();
    if (!impl_->handle) throw std::bad_alloc();
    impl_->timeouts = timeouts;
}

HttpClient::~HttpClient() { curl_easy_cleanup(impl_->handle); }

Result<HttpAnswer> http_post(HttpClient& client, const std::string& url, const PortalHeaders& headers,
                             std::string_view body, bool keep_body) {
    auto& c = HttpAccess::of(client);
    CURL* h = c.handle;

    HeaderList list;
    for (const auto& [name, value] : headers) list.add(name + ": " + value);
    // No "Expect: 100-continue" round trip before larger bodies: the portal answers at once.
    list.add("Expect:");

    BodyReceiver receiver(h, keep_body);
    c.error[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c.error);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The base URL is typed by the operator: only the portal's own schemes may be reached.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // The desk reads no environment variables, so no proxy from http_proxy and the like.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // TLS is checked against the system's CA roots (curl's default); redirects are not followed.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl reads the body from the caller's bytes during perform. The size is given explicitly, so
    // the body need not end in a NUL.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, receive_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiver);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver);
    // The limits are read from PortalTimeouts on every call: milliseconds for connect and the
    // whole request, and seconds for the low-speed window.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.timeouts.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(c.timeouts.whole_request.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, c.timeouts.low_speed_bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(c.timeouts.low_speed_time.count()));

    // This blocks until the transfer ends, a limit passes, or a callback takes fewer bytes than it
    // was given.
    const CURLcode code = curl_easy_perform(h);
    // The handle outlives this call; it must not keep pointers into this frame.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    std::string error_text = c.error[0] != '\0' ? std::string(c.error) : std::string(curl_easy_strerror(code));

    // Without a final status line (status 0, for example when the connection is refused), the call
    // fails with curl's error text. An answer with a status is returned even when its transfer
    // broke off.
    if (status < 200) {
        // No final status line arrived.
        if (code == CURLE_OK) return fail("no answer from the portal");
        return fail(std::move(error_text));
    }
    HttpAnswer answer{static_cast<int>(status), {}, receiver.received()};
    // too_large_ is checked first because a refusal also makes curl report an error. With
    // keep_body false and no error, the body is an empty string.
    if (receiver.too_large()) answer.body = fail(kAnswerTooLarge);
    else if (code != CURLE_OK) answer.body = fail(std::move(error_text));
    else answer.body = utf8_lossy(receiver.take());
    return answer;
}

// Maps codes to phrases: 503 gives "503 Service Unavailable", and 299 gives "299 <unknown status
// code>".
std::string status_text(int code) {
    const char* reason = nullptr;
    switch (code) {
        case 100: reason = "Continue"; break;
        case 101: reason = "Switching Protocols"; break;
        case 102: reason = "Processing"; break;
        case 103: reason = "Early Hints"; break;
        case 200: reason = "OK"; break;
        case 201: reason = "Created"; break;
        case 202: reason = "Accepted"; break;
        case 203: reason = "Non-Authoritative Information"; break;
        case 204: reason = "No Content"; break;
        case 205: reason = "Reset Content"; break;
        case 206: reason = "Partial Content"; break;
        case 207: reason = "Multi-Status"; break;
        case 208: reason = "Already Reported"; break;
        case 226: reason = "IM Used"; break;
        case 300: reason = "Multiple Choices"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 303: reason = "See Other"; break;
        case 304: reason = "Not Modified"; break;
        case 305: reason = "Use Proxy"; break;
        case 307: reason = "Temporary Redirect"; break;
        case 308: reason = "Permanent Redirect"; break;
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 402: reason = "Payment Required"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 406: reason = "Not Acceptable"; break;
        case 407: reason = "Proxy Authentication Required"; break;
        case 408: reason = "Request Timeout"; break;
        case 409: reason = "Conflict"; break;
        case 410: reason = "Gone"; break;
        case 411: reason = "Length Required"; break;
        case 412: reason = "Precondition Failed"; break;
        case 413: reason = "Payload Too Large"; break;
        case 414: reason = "URI Too Long"; break;
        case 415: reason = "Unsupported Media Type"; break;
        case 416: reason = "Range Not Satisfiable"; break;
        case 417: reason = "Expectation Failed"; break;
        case 418: reason = "I'm a teapot"; break;
        case 421: reason = "Misdirected Request"; break;
        case 422: reason = "Unprocessable Entity"; break;
        case 423: reason = "Locked"; break;
        case 424: reason = "Failed Dependency"; break;
        case 425: reason = "Too Early"; break;
        case 426: reason = "Upgrade Required"; break;
        case 428: reason = "Precondition Required"; break;
        case 429: reason = "Too Many Requests"; break;
        case 431: reason = "Request Header Fields Too Large"; break;
        case 451: reason = "Unavailable For Legal Reasons"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        case 505: reason = "HTTP Version Not Supported"; break;
        case 506: reason = "Variant Also Negotiates"; break;
        case 507: reason = "Insufficient Storage"; break;
        case 508: reason = "Loop Detected"; break;
        case 510: reason = "Not Extended"; break;
        case 511: reason = "Network Authentication Required"; break;
        default: break;
    }
    return cat(code, " ", reason ? reason : "<unknown status code>");
}

std::string utf8_lossy(std::string bytes) {
    if (bytes.empty()) return bytes;
    const auto length = static_cast<int32_t>(bytes.size());
    // Measure first: valid text (the usual case) is returned as it came.
    int32_t units = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The first call only measures. It gives the UTF-16 length and the number of invalid
    // sequences, and the status it sets is discarded. Kept bodies are at most kLargestAnswerBytes,
    // which fits the int32_t length that ICU takes.
    u_strFromUTF8WithSub(nullptr, 0, &units, bytes.data(), length, 0xFFFD, &substitutions, &status);
    if (substitutions == 0) return bytes;

    std::u16string wide(static_cast<size_t>(units), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), units, &units, bytes.data(), length, 0xFFFD, nullptr, &status);
    std::string out;
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &out_length, wide.data(), units, &status);
    out.resize(static_cast<size_t>(out_length));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out_length, &out_length, wide.data(), units, &status);
    return out;
}

}  // namespace quillonda
