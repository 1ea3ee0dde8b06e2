// The URL Standard's basic URL parser: one function per state, named as the Standard names
// it. The input is decoded to code points first (invalid UTF-8 becomes U+FFFD); buffers and
// record fields hold UTF-8. There is no state override: this parser serves parse() only.
#include <cstddef>
#include <new>

#include "host.h"
#include "percent_encode.h"
#include "shell/ascii.h"
#include "unicode.h"
#include "url.h"

namespace corvala::url {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_c0_control_or_space(char32_t c) {
    return c <= 0x20;
}
bool is_ascii_tab_or_newline(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && ascii::is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

// A normalized Windows drive letter: an ASCII alpha followed by ":".
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// "." or "%2e", ASCII case-insensitively.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || ascii::iequals(s, "%2e");
}

// "..", ".%2e", "%2e." or "%2e%2e", ASCII case-insensitively.
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || ascii::iequals(s, ".%2e") || ascii::iequals(s, "%2e.") ||
           ascii::iequals(s, "%2e%2e");
}

enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
};

enum class Step { kContinue, kFailure };

// Why the input is not a URL; named after the URL Standard's validation errors where one
// fits.
enum class Failure {
    kNone,
    kNoBase,                  // missing-scheme-non-relative-URL, no base
    kOpaqueBase,              // missing-scheme-non-relative-URL, an opaque-path base
    kCredentialsWithoutHost,  // invalid-credentials
    kPortWithoutHost,         // host-missing before a port
    kMissingHost,             // host-missing
    kInvalidHost,             // the host parser failed
    kPortOutOfRange,          // port-out-of-range
    kInvalidPort,             // port-invalid
};

const char* reason(Failure failure) {
    switch (failure) {
        case Failure::kNone:
            break;
        case Failure::kNoBase:
            return "a relative URL without a base";
        case Failure::kOpaqueBase:
            return "a relative URL against a base with an opaque path";
        case Failure::kCredentialsWithoutHost:
            return "credentials without a host";
        case Failure::kPortWithoutHost:
            return "a port without a host";
        case Failure::kMissingHost:
            return "a special URL without a host";
        case Failure::kInvalidHost:
            return "an invalid host";
        case Failure::kPortOutOfRange:
            return "a port above 65535";
        case Failure::kInvalidPort:
            return "a port with a character other than a digit";
    }
    return "the parser reached no state";
}

class BasicUrlParser {
  public:
    BasicUrlParser(std::string_view input, const Url* base) : base_(base) {
        // Decode, strip leading and trailing C0 controls and spaces, and drop every ASCII
        // tab or newline.
        std::u32string decoded = decode_utf8(input);
        std::size_t begin = 0;
        std::size_t end = decoded.size();
        while (begin < end && is_c0_control_or_space(decoded[begin]))
            ++begin;
        while (end > begin && is_c0_control_or_space(decoded[end - 1]))
            --end;
        input_.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            if (!is_ascii_tab_or_newline(decoded[i])) input_.push_back(decoded[i]);
        }
    }

    // Whether the input is a URL: then take() gives it, else failure() says why not.
    bool run() {
        // Run the state machine; after a run at EOF, stop; otherwise move on one code point.
        for (;;) {
            if (run_state() == Step::kFailure) return false;
            if (pointer_ >= size()) return true;
            ++pointer_;
        }
    }
    Url take() { return std::move(url_); }
    Failure failure() const { return failure_; }

  private:
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
    char32_t c() const { return (pointer_ >= 0 && pointer_ < size()) ? input_[pointer_] : kEof; }

    // Whether the code points after the current one start with s.
    bool remaining_starts_with(std::u32string_view s) const {
        const std::ptrdiff_t start = pointer_ + 1;
        if (start < 0 || start > size()) return false;
        return std::u32string_view(input_).substr(start).starts_with(s);
    }

    // Whether the code points from the current one on start with a Windows drive letter.
    bool remaining_from_pointer_starts_with_windows_drive_letter() const {
        const std::ptrdiff_t n = size() - pointer_;
        if (pointer_ < 0 || n < 2) return false;
        const char32_t first = input_[pointer_];
        const char32_t second = input_[pointer_ + 1];
        if (!ascii::is_alpha(first) || (second != ':' && second != '|')) return false;
        if (n == 2) return true;
        const char32_t third = input_[pointer_ + 2];
        return third == '/' || third == '\\' || third == '?' || third == '#';
    }

    bool special() const { return url_.is_special(); }

    Step fail(Failure why) {
        failure_ = why;
        return Step::kFailure;
    }

    // The end of an authority or host: EOF, "/", "?", "#", or "\" in a special URL.
    bool at_authority_end() const {
        const char32_t ch = c();
        return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
    }

    // Shorten a URL's path: drop the last segment, but keep a file URL's lone drive letter.
    void shorten_path() {
        if (url_.scheme == "file" && url_.path.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path[0])) {
            return;
        }
        if (!url_.path.empty()) url_.path.pop_back();
    }

    void start_query() {
        url_.query = "";
        state_ = State::kQuery;
    }
    void start_fragment() {
        url_.fragment = "";
        state_ = State::kFragment;
    }

    Step run_state() {
        switch (state_) {
            case State::kSchemeStart:
                return scheme_start_state();
            case State::kScheme:
                return scheme_state();
            case State::kNoScheme:
                return no_scheme_state();
            case State::kSpecialRelativeOrAuthority:
                return special_relative_or_authority_state();
            case State::kPathOrAuthority:
                return path_or_authority_state();
            case State::kRelative:
                return relative_state();
            case State::kRelativeSlash:
                return relative_slash_state();
            case State::kSpecialAuthoritySlashes:
                return special_authority_slashes_state();
            case State::kSpecialAuthorityIgnoreSlashes:
                return special_authority_ignore_slashes_state();
            case State::kAuthority:
                return authority_state();
            case State::kHost:
                return host_state();
            case State::kPort:
                return port_state();
            case State::kFile:
                return file_state();
            case State::kFileSlash:
                return file_slash_state();
            case State::kFileHost:
                return file_host_state();
            case State::kPathStart:
                return path_start_state();
            case State::kPath:
                return path_state();
            case State::kOpaquePath:
                return opaque_path_state();
            case State::kQuery:
                return query_state();
            case State::kFragment:
                return fragment_state();
        }
        return Step::kFailure;
    }

    Step scheme_start_state() {
        // 1. An ASCII alpha starts the scheme.
        if (ascii::is_alpha(c())) {
            buffer_.push_back(ascii::lower(static_cast<char>(c())));
            state_ = State::kScheme;
            return Step::kContinue;
        }
        // 2. Otherwise there is no scheme; look at this code point again.
        state_ = State::kNoScheme;
        --pointer_;
        return Step::kContinue;
    }

    Step scheme_state() {
        // 1. Scheme code points are collected lower-cased.
        const char32_t ch = c();
        if (ascii::is_alnum(ch) || ch == '+' || ch == '-' || ch == '.') {
            buffer_.push_back(ascii::lower(static_cast<char>(ch)));
            return Step::kContinue;
        }
        // 2. ":" ends the scheme.
        if (ch == ':') {
            url_.scheme = std::move(buffer_);
            buffer_.clear();
            if (url_.scheme == "file") {
                state_ = State::kFile;
            } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
                // Same special scheme as the base: may be relative to it.
                state_ = State::kSpecialRelativeOrAuthority;
            } else if (special()) {
                state_ = State::kSpecialAuthoritySlashes;
            } else if (remaining_starts_with(U"/")) {
                state_ = State::kPathOrAuthority;
                ++pointer_;
            } else {
                // A non-special URL without "/" after the scheme has an opaque path.
                url_.opaque = "";
                state_ = State::kOpaquePath;
            }
            return Step::kContinue;
        }
        // 3. Anything else: it was no scheme after all; start over from the first code point.
        buffer_.clear();
        state_ = State::kNoScheme;
        pointer_ = -1;
        return Step::kContinue;
    }

    Step no_scheme_state() {
        // 1. Without a base, or with an opaque-path base and no fragment, there is nothing to
        //    resolve against.
        if (base_ == nullptr) return fail(Failure::kNoBase);
        if (base_->opaque && c() != '#') return fail(Failure::kOpaqueBase);
        // 2. A lone fragment against an opaque-path base replaces the base's fragment.
        if (base_->opaque && c() == '#') {
            url_.scheme = base_->scheme;
            url_.opaque = base_->opaque;
            url_.query = base_->query;
            start_fragment();
            return Step::kContinue;
        }
        // 3-4. Otherwise relative to the base, which may be a file URL.
        state_ = base_->scheme != "file" ? State::kRelative : State::kFile;
        --pointer_;
        return Step::kContinue;
    }

    Step special_relative_or_authority_state() {
        // "//" starts an authority; anything else is relative to the base.
        if (c() == '/' && remaining_starts_with(U"/")) {
            state_ = State::kSpecialAuthorityIgnoreSlashes;
            ++pointer_;
        } else {
            state_ = State::kRelative;
            --pointer_;
        }
        return Step::kContinue;
    }

    Step path_or_authority_state() {
        // A second "/" starts an authority; otherwise this is the path.
        if (c() == '/') {
            state_ = State::kAuthority;
        } else {
            state_ = State::kPath;
            --pointer_;
        }
        return Step::kContinue;
    }

    Step relative_state() {
        // 1-2. The scheme comes from the base.
        url_.scheme = base_->scheme;
        const char32_t ch = c();
        // 3-4. "/" (or "\" when special) leaves only the scheme from the base.
        if (ch == '/' || (special() && ch == '\\')) {
            state_ = State::kRelativeSlash;
            return Step::kContinue;
        }
        // 5. Otherwise copy everything up to the query from the base.
        url_.user = base_->user;
        url_.pass = base_->pass;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        url_.path = base_->path;
        url_.query = base_->query;
        if (ch == '?') {
            // 5.1. A new query.
            start_query();
        } else if (ch == '#') {
            // 5.2. A new fragment.
            start_fragment();
        } else if (ch != kEof) {
            // 5.3. A relative path: drop the base's query and last segment.
            url_.query.reset();
            shorten_path();
            state_ = State::kPath;
            --pointer_;
        }
        return Step::kContinue;
    }

    Step relative_slash_state() {
        const char32_t ch = c();
        if (special() && (ch == '/' || ch == '\\')) {
            // 1. "//" in a special URL: an authority follows.
            state_ = State::kSpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
            // 2. "//" in a non-special URL: an authority follows.
            state_ = State::kAuthority;
        } else {
            // 3. A path-absolute URL: the authority comes from the base.
            url_.user = base_->user;
            url_.pass = base_->pass;
            url_.host_ = base_->host_;
            url_.port_ = base_->port_;
            state_ = State::kPath;
            --pointer_;
        }
        return Step::kContinue;
    }

    Step special_authority_slashes_state() {
        // Skip "//" if there; either way go on ignoring slashes.
        if (c() == '/' && remaining_starts_with(U"/")) {
            ++pointer_;
        } else {
            --pointer_;
        }
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        return Step::kContinue;
    }

    Step special_authority_ignore_slashes_state() {
        // Any number of "/" and "\" may come before the authority.
        if (c() != '/' && c() != '\\') {
            state_ = State::kAuthority;
            --pointer_;
        }
        return Step::kContinue;
    }

    Step authority_state() {
        const char32_t ch = c();
        // 1. "@" ends the credentials collected so far.
        if (ch == '@') {
            // 1.2. An earlier "@" belongs to the credentials.
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            // 1.4. The first ":" separates username from password; the rest is encoded.
            for (char byte : buffer_) {
                if (byte == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                std::string& target = password_token_seen_ ? url_.pass : url_.user;
                percent_encode_utf8(target, std::string_view(&byte, 1), EncodeSet::kUserinfo);
            }
            buffer_.clear();
            return Step::kContinue;
        }
        // 2. The end of the authority: go back and parse the host from its start.
        if (at_authority_end()) {
            if (at_sign_seen_ && buffer_.empty()) return fail(Failure::kCredentialsWithoutHost);
            pointer_ -= static_cast<std::ptrdiff_t>(code_point_length(buffer_)) + 1;
            buffer_.clear();
            state_ = State::kHost;
            return Step::kContinue;
        }
        // 3. Collect.
        append_utf8(buffer_, ch);
        return Step::kContinue;
    }

    Step host_state() {
        const char32_t ch = c();
        // 2. ":" outside brackets ends the host and starts the port.
        if (ch == ':' && !inside_brackets_) {
            if (buffer_.empty()) return fail(Failure::kPortWithoutHost);
            auto host = parse_host(buffer_, !special());
            if (!host) return fail(Failure::kInvalidHost);
            url_.host_ = std::move(*host);
            buffer_.clear();
            state_ = State::kPort;
            return Step::kContinue;
        }
        // 3. The end of the authority ends the host.
        if (at_authority_end()) {
            --pointer_;
            if (special() && buffer_.empty()) return fail(Failure::kMissingHost);
            auto host = parse_host(buffer_, !special());
            if (!host) return fail(Failure::kInvalidHost);
            url_.host_ = std::move(*host);
            buffer_.clear();
            state_ = State::kPathStart;
            return Step::kContinue;
        }
        // 4. Collect, tracking brackets so an IPv6 address's ":" is not a port.
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        append_utf8(buffer_, ch);
        return Step::kContinue;
    }

    Step port_state() {
        const char32_t ch = c();
        // 1. Collect digits.
        if (ascii::is_digit(ch)) {
            buffer_.push_back(static_cast<char>(ch));
            return Step::kContinue;
        }
        // 2. The end of the authority ends the port.
        if (at_authority_end()) {
            if (!buffer_.empty()) {
                // 2.1. A port above 65535 is a failure; the default port is not kept.
                std::uint32_t port = 0;
                for (char digit : buffer_) {
                    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                    if (port > 65535) return fail(Failure::kPortOutOfRange);
                }
                const auto value = static_cast<std::uint16_t>(port);
                if (default_port(url_.scheme) == value) {
                    url_.port_.reset();
                } else {
                    url_.port_ = value;
                }
                buffer_.clear();
            }
            state_ = State::kPathStart;
            --pointer_;
            return Step::kContinue;
        }
        // 3. Anything else in a port is a failure.
        return fail(Failure::kInvalidPort);
    }

    Step file_state() {
        // 1-2. A file URL; its host is empty unless set later.
        url_.scheme = "file";
        url_.host_ = "";
        const char32_t ch = c();
        // 3. "/" or "\": a host or an absolute path follows.
        if (ch == '/' || ch == '\\') {
            state_ = State::kFileSlash;
            return Step::kContinue;
        }
        // 4. Relative to a file base.
        if (base_ != nullptr && base_->scheme == "file") {
            url_.host_ = base_->host_;
            url_.path = base_->path;
            url_.query = base_->query;
            if (ch == '?') {
                start_query();
            } else if (ch == '#') {
                start_fragment();
            } else if (ch != kEof) {
                url_.query.reset();
                // A drive letter replaces the whole base path; anything else its last segment.
                if (!remaining_from_pointer_starts_with_windows_drive_letter()) {
                    shorten_path();
                } else {
                    url_.path.clear();
                }
                state_ = State::kPath;
                --pointer_;
            }
            return Step::kContinue;
        }
        // 5. Otherwise a path.
        state_ = State::kPath;
        --pointer_;
        return Step::kContinue;
    }

    Step file_slash_state() {
        const char32_t ch = c();
        // 1. A second slash: a host follows.
        if (ch == '/' || ch == '\\') {
            state_ = State::kFileHost;
            return Step::kContinue;
        }
        // 2. A path-absolute file URL: host, and the base's drive letter, from a file base.
        if (base_ != nullptr && base_->scheme == "file") {
            url_.host_ = base_->host_;
            if (!remaining_from_pointer_starts_with_windows_drive_letter() &&
                !base_->path.empty() && is_normalized_windows_drive_letter(base_->path[0])) {
                url_.path.push_back(base_->path[0]);
            }
        }
        state_ = State::kPath;
        --pointer_;
        return Step::kContinue;
    }

    Step file_host_state() {
        const char32_t ch = c();
        // 1. The end of the host.
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
            --pointer_;
            if (is_windows_drive_letter(buffer_)) {
                // 1.1. "file://C:/" is a drive letter, not a host: the buffer goes on into
                //      the path state.
                state_ = State::kPath;
            } else if (buffer_.empty()) {
                // 1.2. No host.
                url_.host_ = "";
                state_ = State::kPathStart;
            } else {
                // 1.3. A host; "localhost" means none.
                auto host = parse_host(buffer_, !special());
                if (!host) return fail(Failure::kInvalidHost);
                if (*host == "localhost") host->clear();
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::kPathStart;
            }
            return Step::kContinue;
        }
        // 2. Collect.
        append_utf8(buffer_, ch);
        return Step::kContinue;
    }

    Step path_start_state() {
        const char32_t ch = c();
        if (special()) {
            // 1. Special URLs always have a path; a leading "/" or "\" is its separator.
            state_ = State::kPath;
            if (ch != '/' && ch != '\\') --pointer_;
        } else if (ch == '?') {
            // 2. A query right after the host.
            start_query();
        } else if (ch == '#') {
            // 3. A fragment right after the host.
            start_fragment();
        } else if (ch != kEof) {
            // 4. A path.
            state_ = State::kPath;
            if (ch != '/') --pointer_;
        }
        return Step::kContinue;
    }

    Step path_state() {
        const char32_t ch = c();
        const bool slash = ch == '/' || (special() && ch == '\\');
        // 1. The end of a segment.
        if (ch == kEof || slash || ch == '?' || ch == '#') {
            if (is_double_dot_segment(buffer_)) {
                // 1.2. ".." removes the previous segment; at the end it leaves a trailing "/".
                shorten_path();
                if (!slash) url_.path.emplace_back();
            } else if (is_single_dot_segment(buffer_) && !slash) {
                // 1.3. "." at the end leaves a trailing "/".
                url_.path.emplace_back();
            } else if (!is_single_dot_segment(buffer_)) {
                // 1.4. A segment; a file URL's first "C|" becomes "C:".
                if (url_.scheme == "file" && url_.path.empty() &&
                    is_windows_drive_letter(buffer_)) {
                    buffer_[1] = ':';
                }
                url_.path.push_back(buffer_);
            }
            // 1.5-1.7.
            buffer_.clear();
            if (ch == '?') start_query();
            if (ch == '#') start_fragment();
            return Step::kContinue;
        }
        // 2. Collect, percent-encoded.
        percent_encode_code_point(buffer_, ch, EncodeSet::kPath);
        return Step::kContinue;
    }

    Step opaque_path_state() {
        const char32_t ch = c();
        if (ch == '?') {
            start_query();
        } else if (ch == '#') {
            start_fragment();
        } else if (ch == ' ' && (remaining_starts_with(U"?") || remaining_starts_with(U"#"))) {
            // A space right before the query or fragment becomes "%20", so an opaque path
            // never ends in a space and the URL serializes the same without them.
            *url_.opaque += "%20";
        } else if (ch != kEof) {
            percent_encode_code_point(*url_.opaque, ch, EncodeSet::kC0Control);
        }
        return Step::kContinue;
    }

    Step query_state() {
        const char32_t ch = c();
        // 2. "#" or EOF ends the query: encode what was collected.
        if (ch == '#' || ch == kEof) {
            const EncodeSet set = special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
            percent_encode_utf8(*url_.query, buffer_, set);
            buffer_.clear();
            if (ch == '#') start_fragment();
            return Step::kContinue;
        }
        // 3. Collect.
        append_utf8(buffer_, ch);
        return Step::kContinue;
    }

    Step fragment_state() {
        if (c() != kEof) percent_encode_code_point(*url_.fragment, c(), EncodeSet::kFragment);
        return Step::kContinue;
    }

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::kSchemeStart;
    std::ptrdiff_t pointer_ = 0;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    Failure failure_ = Failure::kNone;
};

}  // namespace

namespace {

// `what` names the input in the description of a failure, which is made only then.
Result<Url> parse_described(std::string_view input, const Url* base, std::string_view what) {
    const char* why = nullptr;
    try {
        BasicUrlParser parser(input, base);
        if (parser.run()) return parser.take();
        why = reason(parser.failure());
    } catch (const std::bad_alloc&) {
        why = "an input too large to hold";
    }
    std::string description(what);
    description.append(": ").append(why);
    return make_error(std::move(description));
}

}  // namespace

Result<Url> parse(std::string_view input, const Url* base) {
    return parse_described(input, base, "invalid URL");
}

Result<Url> parse(std::string_view input, std::string_view base) {
    auto base_url = parse_described(base, nullptr, "invalid base URL");
    if (!base_url) return base_url.error();
    return parse(input, &*base_url);
}

}  // namespace corvala::url
