// The engine chosen by the location.
#include <filesystem>

#include "qvEngine.h"
#include "qvLmdbEngine.h"
#include "qvPgCluster.h"
#include "qvPgEngine.h"

namespace qvi_detail {

namespace {

// The directory need not exist yet: weakly_canonical resolves the part that does and normalises
// the rest. On an error the spelling given is kept.
std::string canonicalDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  return ec ? dir : p.string();
}

PgSettings pgSettings(const EngineOptions& options) {
  PgSettings s;
  s.schema = options.schema;
  s.connectTimeout = options.connectTimeout;
  s.statementTimeout = options.statementTimeout;
  return s;
}

template <class R>
OpenResult common(R r) {
  if (r == R::opened) return OpenResult::opened;
  if (r == R::created) return OpenResult::created;
  if (r == R::notFederation) return OpenResult::notFederation;
  return OpenResult::failed;
}

// Overload resolution prefers this plain function for LMDB results. The explicit template argument
// is needed to reach the general mapping; without it the call would recurse into this function.
OpenResult common(LmdbEngine::OpenResult r) {
  return r == LmdbEngine::OpenResult::damaged ? OpenResult::damaged : common<LmdbEngine::OpenResult>(r);
}

}  // namespace

std::string engineName(const std::string& location, const EngineOptions& options) {
  if (!PgEngine::isLocation(location)) return canonicalDirectory(location);
  std::string name = PgEngine::redacted(location);
  // The schema named by the options, unless the location names one.
  if (name.find("?schema=") == std::string::npos && name.find("&schema=") == std::string::npos)
    name += (name.find('?') == std::string::npos ? "?schema=" : "&schema=") + options.schema;
  return name;
}

std::unique_ptr<Engine> openEngine(const std::string& location, const EngineOptions& options, OpenResult& result,
                                   std::string& name, std::string& error) {
  name = engineName(location, options);
  if (PgEngine::isLocation(location)) {
    PgEngine::OpenResult r;
    // Takes the raw location, since `name` has lost the password needed to connect. The LMDB
    // branch opens the canonical `name` instead.
    auto engine = openPgFederation(location, pgSettings(options), options, r, error);
    result = common(r);
    return engine;
  }
  LmdbEngine::OpenResult r;
  auto engine = LmdbEngine::open(name, options.mapSize, options.create, options.readOnly, r, error);
  result = common(r);
  return engine;
}

}  // namespace qvi_detail
