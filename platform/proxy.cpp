// The rules of proxy settings that are plain text work: reading addresses,
// the environment's variables, the no_proxy list, the Windows manual
// setting and its bypass list, and the proxy's name for the log.

#include "platform/proxy.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ascii_text.h"

namespace korvel {
namespace platform {

namespace {

// Takes a plain char of any value, including the negative ones that bytes outside ASCII can have,
// which std::isspace must not be given.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The pieces of `text` between any of `separators`, empty pieces left out.
std::vector<std::string> split(const std::string& text,
                               const char* separators) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    // strchr also finds the terminator of `separators`, so a NUL character inside `text` separates
    // pieces too.
    if (std::strchr(separators, c) != nullptr) {
      if (!piece.empty())
        pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty())
    pieces.push_back(piece);
  return pieces;
}

// A dotted IPv4 address of exactly four decimal parts.
bool parseIpv4(const std::string& text, uint8_t out[4]) {
  // split leaves empty pieces out, so "1..2.3.4" would also give four parts; the dots are
  // therefore checked in the text itself. The count is tested first because an empty text has no
  // front or back to look at.
  const std::vector<std::string> parts = split(text, ".");
  if (parts.size() != 4 || text.front() == '.' || text.back() == '.' ||
      text.find("..") != std::string::npos)
    return false;
  for (size_t i = 0; i < 4; ++i) {
    const std::string& part = parts[i];
    // At most three digits keep `value` at 999 or less, so it cannot overflow before the test
    // against 255. Leading zeros are read as decimal: "010" is 10. On a refusal `out` may already
    // hold the earlier parts, so callers must look at the result first.
    if (part.empty() || part.size() > 3)
      return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255)
      return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Hexadecimal groups separated by ':', at most one "::" standing for the
// zero groups left out.
bool parseIpv6(const std::string& text, uint8_t out[16]) {
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  // The second search starts one character after the first hit, so ":::" counts as two overlapping
  // gaps and is refused.
  const size_t gap = text.find("::");
  if (gap != std::string::npos && text.find("::", gap + 1) != std::string::npos)
    return false;
  // Reads the groups on one side of the gap. An empty side is valid, as in "::1" or "fe80::"; a
  // text that is empty altogether fails later, on the count of eight.
  auto groups = [](const std::string& part, std::vector<uint16_t>* values) {
    if (part.empty())
      return true;
    // split would silently drop the empty group that a colon at either end leaves, so "1:2:" has
    // to be refused before splitting.
    if (part.front() == ':' || part.back() == ':' ||
        part.find("::") != std::string::npos)
      return false;
    for (const std::string& group : split(part, ":")) {
      if (group.size() > 4)
        return false;
      unsigned value = 0;
      for (char c : group) {
        const char l = asciiLower(c);
        if (l >= '0' && l <= '9')
          value = value * 16 + static_cast<unsigned>(l - '0');
        else if (l >= 'a' && l <= 'f')
          value = value * 16 + static_cast<unsigned>(l - 'a' + 10);
        else
          return false;
      }
      values->push_back(static_cast<uint16_t>(value));
    }
    return true;
  };
  // Without a gap all eight groups must be written. With one, at most seven may be, so that "::"
  // stands for at least one zero group.
  if (gap == std::string::npos) {
    if (!groups(text, &head) || head.size() != 8)
      return false;
  } else if (!groups(text.substr(0, gap), &head) ||
             !groups(text.substr(gap + 2), &tail) ||
             head.size() + tail.size() > 7) {
    return false;
  }
  // The zeros go between the two sides: for "fe80::1" the head {fe80} grows to 8 - 1 = 7 groups
  // and the tail {1} is appended as the eighth. Without a gap the tail is empty and the head
  // already has its eight groups.
  std::vector<uint16_t> all = head;
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  // Each group is stored high byte first, the order in which samePrefix counts the bits.
  for (size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(all[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(all[i] & 0xFF);
  }
  return true;
}

// Whether the first `bits` bits of two addresses of `size` bytes agree;
// no bits (or no prefix given) means the whole address.
bool samePrefix(const uint8_t* a, const uint8_t* b, size_t size, int bits) {
  const int whole = static_cast<int>(size) * 8;
  // A prefix longer than the address, such as /33 for IPv4, makes the entry match nothing.
  if (bits < 0 || bits > whole)
    return false;
  if (bits == 0)
    bits = whole;
  for (int bit = 0; bit < bits; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((a[bit / 8] & mask) != (b[bit / 8] & mask))
      return false;
  }
  return true;
}

// A no_proxy entry for an IP address: the address, or a network in CIDR
// notation.
bool addressEntryMatches(const std::string& entry,
                         const uint8_t* host,
                         bool ipv6) {
  std::string address = entry;
  int bits = 0;
  const size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    address = entry.substr(0, slash);
    const std::string digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    bits = std::atoi(digits.c_str());
  }
  // The entry is read as the same kind of address as the host, so an IPv4 entry does not match an
  // IPv6 host, nor the reverse. A host name in the list fails to parse and is passed over.
  uint8_t network[16] = {};
  if (ipv6)
    return parseIpv6(address, network) && samePrefix(host, network, 16, bits);
  return parseIpv4(address, network) && samePrefix(host, network, 4, bits);
}

// '*' for any run of characters, '?' for one; without regard to ASCII case.
bool wildcardMatches(const char* pattern, const char* text) {
  // `star` is the last '*' met and `resume` the place in the text where the run it stands for ends
  // at present. On a mismatch that run takes one more character and the rest of the pattern is
  // tried again. With "*.ab" and "x.a.ab" the first try fails at the second dot, and the run grows
  // until it covers "x.a".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || asciiLower(*pattern) == asciiLower(*text)) {
      ++pattern;
      ++text;
    } else if (star != nullptr) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up; what is left of the pattern may only be stars, which also stand for
  // nothing.
  while (*pattern == '*')
    ++pattern;
  return *pattern == '\0';
}

// Splits "scheme://rest" into its scheme (lower case) and the rest; no
// scheme leaves `*rest` the whole text.
bool splitScheme(const std::string& text,
                 std::string* scheme,
                 std::string* rest) {
  // "://rest" returns true with an empty scheme, so callers that need a scheme test for that as
  // well.
  const size_t mark = text.find("://");
  if (mark == std::string::npos) {
    scheme->clear();
    *rest = text;
    return false;
  }
  *scheme = asciiLower(text.substr(0, mark));
  *rest = text.substr(mark + 3);
  return true;
}

// The host and port of an authority ("user:pw@host:port", "[v6]:port"):
// user information dropped, brackets kept; `*port` empty when none.
void splitAuthority(const std::string& authority,
                    std::string* host,
                    std::string* port) {
  // The last '@' ends the user information, so a password may itself contain one.
  const size_t at = authority.rfind('@');
  const std::string hostPort =
      at == std::string::npos ? authority : authority.substr(at + 1);
  size_t colon = std::string::npos;
  // The colons inside brackets belong to an IPv6 address; only one right after the ']' starts a
  // port. "[::1]:3128" gives "[::1]" and "3128".
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close != std::string::npos && close + 1 < hostPort.size() &&
        hostPort[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = hostPort.rfind(':');
  }
  if (colon == std::string::npos) {
    *host = hostPort;
    port->clear();
  } else {
    *host = hostPort.substr(0, colon);
    *port = hostPort.substr(colon + 1);
  }
}

}  // namespace

bool urlSchemeAndHost(const std::string& url,
                      std::string* scheme,
                      std::string* host) {
  std::string rest;
  if (!splitScheme(url, scheme, &rest) || scheme->empty())
    return false;
  std::string port;
  // The authority is cut off before it is split, so an '@' or ':' in the path or query is not
  // taken for part of it. The brackets are then removed because parseIpv6 and the bypass patterns
  // work on the bare address.
  splitAuthority(rest.substr(0, rest.find_first_of("/?#")), host, &port);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  *host = asciiLower(*host);
  return !host->empty();
}

bool noProxyMatches(const std::string& noProxy, const std::string& host) {
  if (host.empty() || noProxy.empty())
    return false;
  // The star has this meaning only as the whole value; as one entry among others it is compared
  // literally.
  if (noProxy == "*")
    return true;
  uint8_t address[16] = {};
  const bool ipv4 = parseIpv4(host, address);
  const bool ipv6 = !ipv4 && parseIpv6(host, address);
  // A name written with its closing dot ("example.com.") is the same host, so the dot is dropped
  // here and from each entry below.
  std::string name = host;
  if (!ipv4 && !ipv6 && name.back() == '.')
    name.pop_back();
  for (std::string entry : split(noProxy, ", \t")) {
    if (ipv4 || ipv6) {
      if (addressEntryMatches(entry, address, ipv6))
        return true;
      continue;
    }
    if (entry.back() == '.')
      entry.pop_back();
    if (!entry.empty() && entry.front() == '.')
      entry.erase(0, 1);
    if (entry.empty() || entry.size() > name.size())
      continue;
    const std::string tail = name.substr(name.size() - entry.size());
    if (equalsIgnoringAsciiCase(tail, entry) &&
        (entry.size() == name.size() ||
         name[name.size() - entry.size() - 1] == '.'))
      return true;
  }
  return false;
}

ProxyDecision proxyFromEnvironment(
    const std::string& url,
    const std::function<std::string(const char*)>& variable) {
  ProxyDecision decision;
  std::string scheme;
  std::string host;
  if (!urlSchemeAndHost(url, &scheme, &host))
    return decision;
  // The first variable with a value wins, and an empty one counts as not set. For an https address
  // the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY.
  const std::string own = scheme + "_proxy";
  std::string proxy = variable(own.c_str());
  // An upper-case HTTP_PROXY is never read: in a CGI program the request's
  // "Proxy:" header arrives under that name.
  if (proxy.empty() && scheme != "http")
    proxy = variable(asciiUpper(own).c_str());
  if (proxy.empty())
    proxy = variable("all_proxy");
  if (proxy.empty())
    proxy = variable("ALL_PROXY");
  if (proxy.empty())
    return decision;
  // Set before no_proxy is looked at: a host excluded there still reports a configured setting,
  // only with no proxy assigned.
  decision.configured = true;
  std::string noProxy = variable("no_proxy");
  if (noProxy.empty())
    noProxy = variable("NO_PROXY");
  if (!noProxyMatches(noProxy, host))
    decision.proxy = proxy;
  return decision;
}

std::string manualProxyForScheme(const std::string& list,
                                 const std::string& scheme) {
  std::string forScheme;
  std::string forAll;
  // The list holds "scheme=proxy" entries, plain ones for every scheme, or both; the first of each
  // kind counts. From "http=a:8080;https=b:8443;c:3128", https gets b:8443 and ftp gets c:3128.
  for (const std::string& entry : split(list, "; \t\r\n")) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (forAll.empty())
        forAll = entry;
    } else if (forScheme.empty() &&
               equalsIgnoringAsciiCase(entry.substr(0, equals), scheme)) {
      forScheme = entry.substr(equals + 1);
    }
  }
  const std::string chosen = forScheme.empty() ? forAll : forScheme;
  std::string proxyScheme;
  std::string rest;
  splitScheme(chosen, &proxyScheme, &rest);
  std::string authority = rest.substr(0, rest.find('/'));
  std::string host;
  std::string port;
  splitAuthority(authority, &host, &port);
  if (host.empty())
    return std::string();
  if (port.empty())
    authority += ":80";
  return "http://" + authority;
}

bool bypassListMatches(const std::string& list,
                       const std::string& scheme,
                       const std::string& host) {
  if (host.empty())
    return false;
  for (const std::string& entry : split(list, "; \t\r\n,")) {
    if (equalsIgnoringAsciiCase(entry, "<local>")) {
      // A local name has no dot; the colon test keeps IPv6 addresses, which have none either, from
      // passing as local.
      if (host.find_first_of(".:") == std::string::npos)
        return true;
      continue;
    }
    std::string entryScheme;
    std::string pattern;
    if (splitScheme(entry, &entryScheme, &pattern) &&
        !equalsIgnoringAsciiCase(entryScheme, scheme))
      continue;
    if (wildcardMatches(pattern.c_str(), host.c_str()))
      return true;
  }
  return false;
}

ProxyDecision proxyFromManualSetting(const std::string& url,
                                     const std::string& list,
                                     const std::string& bypass) {
  ProxyDecision decision;
  std::string scheme;
  std::string host;
  if (!urlSchemeAndHost(url, &scheme, &host))
    return decision;
  const std::string proxy = manualProxyForScheme(list, scheme);
  if (proxy.empty())
    return decision;
  // As with the environment, a bypassed host leaves here configured but without a proxy. Logon
  // authentication is turned on only when the proxy is really used.
  decision.configured = true;
  if (bypassListMatches(bypass, scheme, host))
    return decision;
  decision.proxy = proxy;
  decision.logonAuthentication = true;
  return decision;
}

std::string proxyDisplayName(const std::string& proxy) {
  std::string trimmed = proxy;
  while (!trimmed.empty() && isBlank(trimmed.front()))
    trimmed.erase(0, 1);
  while (!trimmed.empty() && isBlank(trimmed.back()))
    trimmed.pop_back();
  if (trimmed.empty())
    return std::string();
  std::string scheme;
  std::string rest;
  if (!splitScheme(trimmed, &scheme, &rest) || scheme.empty())
    scheme = "http";
  std::string host;
  std::string port;
  splitAuthority(rest.substr(0, rest.find_first_of("/?#")), &host, &port);
  // Port 1080 is shown for every scheme but https, http included.
  if (port.empty())
    port = scheme == "https" ? "443" : "1080";
  return scheme + "://" + host + ":" + port;
}

}  // namespace platform
}  // namespace korvel
