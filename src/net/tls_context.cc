#include "net/tls_context.h"

#include "base/format.h"

namespace quorvel::net {

namespace ssl = boost::asio::ssl;

base::Result<std::shared_ptr<TlsContext>> NewClientTlsContext(std::string_view extraCaPem) {
  auto ctx = std::make_shared<TlsContext>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return base::Fail(base::Errorf("load trust store: %w", base::Error::FromCode(ec)));
  if (!extraCaPem.empty()) {
    ctx->add_certificate_authority(boost::asio::buffer(extraCaPem.data(), extraCaPem.size()), ec);
    if (ec) return base::Fail(base::Errorf("add certificate authority: %w", base::Error::FromCode(ec)));
  }
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

const std::shared_ptr<TlsContext>& SharedClientTlsContext() {
  // A trust store that cannot be loaded leaves an empty store: every
  // verification then fails, which is the safe way for it to fail.
  static const std::shared_ptr<TlsContext> shared = [] {
    auto ctx = NewClientTlsContext();
    if (ctx) return *ctx;
    auto bare = std::make_shared<TlsContext>(ssl::context::tls_client);
    bare->set_verify_mode(ssl::verify_peer);
    return bare;
  }();
  return shared;
}

}  // namespace quorvel::net
