/*
 * Table tests for relay URL normalization and for the host key that the pool groups URLs by.
 * normalizeURL returns the cleaned URL, or an empty string for any input it refuses. With its
 * second argument true it also admits loopback and private hosts, but malformed URLs stay refused.
 * poolHostKey reduces a URL to its lowercased host, keeping the brackets of an IPv6 literal, so
 * that paths, ports and queries never make one host count twice.
 */
#include "net/relay_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::net {
namespace {

// Each row pairs an input with its exact expected output, and an empty want means refusal. A row
// that should pass must therefore spell out its normalized form in full: surrounding blanks and
// trailing slashes removed, the host's case left as written.
TEST(NormalizeURLTest, Table) {
  // 249 bytes: five labels of 49 letters.
  std::string longHost = std::string(49, 'a');
  for (int i = 0; i < 4; ++i) longHost += "." + std::string(49, 'a');
  // Each row carries a label that is printed on failure, because many inputs differ by a single
  // character.
  struct Case {
    const char* label;
    std::string in, want;
  };
  // The IPv4 rows expect the lenient spellings a resolver accepts to be read as addresses before
  // the range check: one number, two parts, hexadecimal, octal or mixed. Every loopback spelling
  // is therefore refused, while a public address written as one number passes unchanged.
  const Case cases[] = {
      {"plain", "wss://relay.example.com", "wss://relay.example.com"},
      {"blanks and slashes", "  \twss://relay.example.com///\n", "wss://relay.example.com"},
      {"unicode blanks", "\u00a0\u3000wss://relay.example.com/\u2003", "wss://relay.example.com"},
      {"path kept", "ws://relay.example.com/nostr/", "ws://relay.example.com/nostr"},
      {"port kept", "wss://relay.example.com:4443", "wss://relay.example.com:4443"},
      {"capitals in host kept", "wss://Relay.Example.com", "wss://Relay.Example.com"},
      {"IPv6 host", "wss://[2606:4700::1111]:443", "wss://[2606:4700::1111]:443"},
      {"empty", "", ""},
      {"blank", "   ", ""},
      {"other scheme", "https://relay.example.com", ""},
      {"scheme in capitals", "WSS://relay.example.com", ""},
      {"localhost", "ws://localhost:7777", ""},
      {"localhost in capitals in the path", "wss://relay.example.com/LocalHost", ""},
      {"loopback address in the port part", "wss://relay.example.com/127.0.0.1", ""},
      {"loopback address", "ws://127.0.0.1:7777", ""},
      {"no host", "wss://", ""},
      {"only slashes after the scheme", "wss:////", ""},
      {"port without host", "wss://:443", ""},
      {"port not a number", "wss://relay.example.com:https", ""},
      {"port too large", "wss://relay.example.com:65536", ""},
      {"user part", "wss://user@relay.example.com", ""},
      {"control byte", "wss://relay.example.com/\x1b[2J", ""},
      {"line feed inside", "wss://relay.example.com/a\nb", ""},
      {"non-ASCII host", "wss://relais.exämple.com", ""},
      {"256 bytes", "wss://" + longHost + "a", ""},
      {"255 bytes", "wss://" + longHost, "wss://" + longHost},
      // Hosts must be dotted DNS names or public IP literals, in every
      // spelling a resolver or a browser reads as an address.
      {"blank host", "ws:// /", ""},
      {"blank inside the host", "wss://relay example.com", ""},
      {"quote in the host", "wss://relay\".example.com", ""},
      {"blank in the path", "wss://relay.example.com/a b", ""},
      {"quote in the path", "wss://relay.example.com/\"x", ""},
      {"single-label name", "wss://intranet", ""},
      {"label starting with a hyphen", "wss://-relay.example.com", ""},
      {"empty label", "wss://relay..example.com", ""},
      {"trailing dot", "wss://relay.example.com.", ""},
      {"underscore", "wss://re_lay.example.com", ""},
      {"percent-encoded host", "wss://%31%32%37.0.0.1", ""},
      {"port 0", "wss://relay.example.com:0", ""},
      {"port 00000", "wss://relay.example.com:00000", ""},
      {"empty port", "wss://relay.example.com:", ""},
      {"port 1", "wss://relay.example.com:1", "wss://relay.example.com:1"},
      {"port 65535", "wss://relay.example.com:65535", "wss://relay.example.com:65535"},
      {"public IPv4", "wss://93.184.216.34:7447", "wss://93.184.216.34:7447"},
      {"public IPv4 as one number", "wss://1572395042", "wss://1572395042"},
      {"loopback, two parts", "ws://127.1", ""},
      {"loopback, one decimal number", "ws://2130706433", ""},
      {"loopback, hexadecimal", "ws://0x7f000001", ""},
      {"loopback, hexadecimal in capitals", "ws://0X7F000001", ""},
      {"loopback, octal", "ws://0177.0.0.1", ""},
      {"loopback, mixed", "ws://0x7f.0.1", ""},
      {"loopback, other address", "ws://127.0.0.2", ""},
      {"loopback, trailing dot", "ws://127.0.0.2.", ""},
      {"unspecified", "ws://0.0.0.0:80", ""},
      {"unspecified, short", "ws://0", ""},
      {"private 10/8", "wss://10.1.2.3", ""},
      {"private 172.16/12", "wss://172.31.255.1", ""},
      {"not private 172.32", "wss://172.32.0.1", "wss://172.32.0.1"},
      {"private 192.168/16", "wss://192.168.1.1", ""},
      {"shared 100.64/10", "wss://100.64.0.1", ""},
      {"link-local, metadata service", "ws://169.254.169.254/latest", ""},
      {"multicast", "wss://224.0.0.1", ""},
      {"broadcast", "wss://255.255.255.255", ""},
      {"five parts", "wss://1.2.3.4.5", ""},
      {"part over 255", "wss://1.256.3.4", ""},
      {"last part too large", "wss://1.2.65536", ""},
      {"bad octal digit", "wss://08.1.2.3", ""},
      {"number as last label", "wss://relay.example.123", ""},
      {"hex as last label", "wss://relay.example.0x1", ""},
      {"IPv6 loopback", "ws://[::1]:80", ""},
      {"IPv6 unspecified", "ws://[::]", ""},
      {"IPv6 link-local", "ws://[fe80::1]", ""},
      {"IPv6 unique local", "ws://[fc00::]", ""},
      {"IPv6 unique local fd", "ws://[fd12:3456::1]", ""},
      {"IPv6 multicast", "ws://[ff02::1]", ""},
      {"IPv6 site-local", "ws://[fec0::1]", ""},
      {"IPv4-mapped loopback", "ws://[::ffff:127.0.0.1]", ""},
      {"IPv4-mapped loopback in hex", "ws://[::ffff:7f00:1]", ""},
      {"IPv4-mapped private", "ws://[::ffff:10.0.0.1]", ""},
      {"IPv4-compatible loopback", "ws://[::127.0.0.1]", ""},
      {"NAT64 of a private address", "ws://[64:ff9b::192.168.0.1]", ""},
      {"6to4 of a loopback address", "ws://[2002:7f00:1::]", ""},
      {"IPv4-mapped public", "ws://[::ffff:93.184.216.34]", "ws://[::ffff:93.184.216.34]"},
      {"IPv4-translated loopback", "ws://[::ffff:0:127.0.0.1]", ""},
      {"local-use NAT64", "ws://[64:ff9b:1::5db8:d822]", ""},
      {"Teredo with a loopback client", "ws://[2001:0:4136:e378:8000:63bf:80ff:fffe]", ""},
      {"IPv6 documentation", "wss://[2001:db8::1]:443", ""},
      {"IPv6 discard-only", "wss://[100::1]", ""},
      {"IPv4 benchmarking", "wss://198.18.0.1", ""},
      {"IPv4 documentation", "wss://203.0.113.9", ""},
      {"IPv6 zone", "ws://[fe80::1%25eth0]", ""},
      {"IPv4 in brackets", "ws://[127.0.0.1]", ""},
      {"IPv6 without brackets", "ws://::1", ""},
      {"empty brackets", "ws://[]", ""},
  };
  // EXPECT rather than ASSERT, so one run reports every failing row, each tagged with its label.
  for (const auto& c : cases) EXPECT_EQ(normalizeURL(c.in), c.want) << c.label;
}

// With -allow-private-relays the pool takes hosts of every range, as a
// private network or the demonstration needs; malformed URLs stay refused.
TEST(NormalizeURLTest, AllowPrivateTable) {
  // Plain C strings suffice here; the input doubles as the failure label.
  struct Case {
    const char* in;
    const char* want;
  };
  // The first six rows would be refused without the flag; the rest stay refused because they are
  // malformed rather than private: wrong scheme, user part, port 0, a blank or an empty label,
  // empty brackets. The trailing slash of the localhost row is still stripped.
  const Case cases[] = {
      {"ws://127.0.0.1:7777", "ws://127.0.0.1:7777"},
      {"ws://localhost:7777/", "ws://localhost:7777"},
      {"wss://10.0.0.5", "wss://10.0.0.5"},
      {"ws://[::1]:80", "ws://[::1]:80"},
      {"wss://intranet", "wss://intranet"},
      {"wss://relay.example.com", "wss://relay.example.com"},
      {"https://relay.example.com", ""},
      {"wss://user@relay.example.com", ""},
      {"wss://relay.example.com:0", ""},
      {"wss://relay example.com", ""},
      {"wss://relay..example.com", ""},
      {"ws://[]", ""},
  };
  // The second argument true is the switch that admits every address range.
  for (const auto& c : cases) EXPECT_EQ(normalizeURL(c.in, true), c.want) << c.in;
  // The same loopback URL without the flag shows that admission depends on the argument alone, not
  // on anything the loop before it did.
  EXPECT_EQ(normalizeURL("ws://127.0.0.1:7777"), "") << "refused without the operator's consent";
}

TEST(PoolHostKeyTest, PathsPortsAndCaseCountAgainstOneHost) {
  // Scheme, port, path and query are dropped and the host is lowercased. poolHostKey does no range
  // check: a documentation-range IPv6 address that normalizeURL refuses still gets its bracketed
  // key.
  const std::pair<const char*, const char*> cases[] = {
      {"wss://relay.example.com", "relay.example.com"},
      {"wss://Relay.Example.COM/nostr", "relay.example.com"},
      {"ws://relay.example.com:4848/a/b", "relay.example.com"},
      {"wss://relay.example.com?x=1", "relay.example.com"},
      {"wss://[2001:db8::1]:443/r", "[2001:db8::1]"},
      {"wss://93.184.216.34:7447", "93.184.216.34"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(poolHostKey(url), want) << url;
}

}  // namespace
}  // namespace quorvel::net
