// The content rules that keep page calls of unheard frames in the web process: a request to
// the page-call scheme from a frame whose document is not of a heard origin, or in a window
// whose top-level document is not, is blocked there (its fetch fails as a network error) and
// never reaches this process. The page-call handler still checks every caller that gets
// through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvala::gtk {

// The rule-list JSON for the engine's content filter. `heard` are the origins whose pages
// may call ("https://corvala.app", "corvala-app://localhost"); `call_scheme` is the page-call
// scheme.
std::string page_call_rules(std::string_view call_scheme, const std::vector<std::string>& heard);

// The rules' pattern for the documents of `origin`: its URLs, and no other origin's (not a
// longer host, not another port). The patterns are regular expressions of the small dialect
// the engine's rules accept, which ECMAScript reads the same way.
std::string document_url_pattern(std::string_view origin);

}  // namespace corvala::gtk
