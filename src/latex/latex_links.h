// The addresses of the /latex reading's links: what an address argument
// shows, whether it may become a link, and its target as an href holds it.
//
// A link is made only for the schemes a reader expects to follow (http,
// https, ftp, mailto). The scheme is judged on the address as the reading
// sees it, with spaces, BibTeX's "%" line breaks and control characters
// taken out, so that "java script:" or "java%<line end>script:" is
// refused like "javascript:". Targets are percent-encoded as UTF-8 bytes,
// which keeps them the same whatever charset the page is written in.
#pragma once

#include <string>
#include <string_view>

namespace quillmark::latex {

// The address as LaTeX prints it (url.sty drops its spaces): line breaks,
// white space and control characters out, hyperref's escapes (\%, \#, \&,
// \_, \~ ...) undone.
std::string ShownAddress(std::string_view address);

struct LinkTarget {
  std::string href;     // percent-encoded, still to be escaped for the attribute; empty: no link
  std::string refused;  // the scheme no link is made for, lowercase with its colon ("javascript:")
};

// The target of an address written as a link. One without a scheme is
// relative, or with bare_is_web (and always where it starts with "www.")
// a web address on http.
LinkTarget TargetOf(std::string_view address, bool bare_is_web);

// The https://doi.org/ target of a DOI, which is a name and not an address:
// all of it is encoded as one path, "#", "?" and "%" included.
std::string DoiTarget(std::string_view doi);
// The same for any name under a base address (an arXiv identifier).
std::string PathTarget(std::string_view base, std::string_view name);

// Text as one component of a query (a name or a value): every byte but the
// unreserved ones as %XX.
void AppendComponent(std::string& out, std::string_view text);

}  // namespace quillmark::latex
