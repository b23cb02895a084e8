// qvtool upgrade: rewrites the objects stored by older versions of their
// classes (or before records carried checksums) in the current ones.
//
//   qvtool upgrade FED [--load LIB]... [--batch N]
//
// The classes come from the libraries loaded with --load (the
// application's, in their current versions). Objects are rewritten N at a
// time (default 1000), one update transaction each, so memory stays
// bounded and a run that is killed keeps what it committed: the next run
// finds only what is left. Once every record is current and checked, a
// federation of before checksums has its catalogue rewritten and is marked
// so that unchecked records are refused from then on.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qvToolCommands.h"
#include "qv/qvUpgrade.h"

namespace {

struct Options {
  std::string federation;
  std::vector<std::string> libraries;
  size_t batch = 1000;
};

// The location as printed: a server location without the user and
// password it may carry.
std::string shown(const std::string& location) {
  const size_t scheme = location.find("://"), at = location.find('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return location;
  return location.substr(0, scheme + 3) + location.substr(at + 1);
}

int usage(const std::string& what) {
  return qvToolRefuse(what + " (qvtool upgrade FED [--load LIB]... [--batch N])");
}

int parse(int argc, char** argv, Options& o) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--load") {
      if (++i == argc) return usage("--load needs a library");
      o.libraries.push_back(argv[i]);
    } else if (w == "--batch") {
      char* end = nullptr;
      const unsigned long n = ++i == argc ? 0 : std::strtoul(argv[i], &end, 10);
      if (i == argc || !end || *end != '\0' || n == 0 || n > 1000000)
        return usage("--batch needs a number of objects, 1 to 1000000");
      o.batch = n;
    } else if (w.size() > 1 && w[0] == '-') {
      return usage("unknown option " + w);
    } else {
      words.push_back(w);
    }
  }
  if (words.size() != 2) return usage("upgrade takes one federation");
  o.federation = words[1];
  return qvToolOk;
}

// One transaction: rewrites the next batch after `after`. Answers the
// number rewritten, -1 when the commit failed; `after` moves on, and the
// objects that could not be read are reported and counted in `refused`.
long upgradeBatch(qvFederation& fed, const Options& o, qvId& after, long& unknown, long& refused) {
  qvTransaction tx(fed, qvTransaction::update);
  if (!tx.isActive()) return -1;
  const std::vector<qvId> ids = qviFindOlderRecords(after, o.batch, &unknown);
  if (ids.empty()) return 0;
  long rewritten = 0;
  for (const qvId& id : ids) {
    qviHandle<qvObj> h(id);
    if (h.open(qvUpdateMode) == 1) {
      ++rewritten;
    } else {
      ++refused;
      std::printf("  %s not rewritten: %s\n", qvToolIdText(id).c_str(), qvLastSignal().details.c_str());
    }
  }
  after = ids.back();
  if (!tx.commit()) return -1;
  return rewritten ? rewritten : -2;  // -2: a batch of refusals only
}

}  // namespace

bool qvToolIsUpgrade(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--load") == 0 || std::strcmp(argv[i], "--batch") == 0) {
      ++i;
      continue;
    }
    return std::strcmp(argv[i], "upgrade") == 0;
  }
  return false;
}

int qvToolUpgrade(int argc, char** argv) {
  Options o;
  if (int status = parse(argc, argv, o); status != qvToolOk) return status;
  for (const std::string& lib : o.libraries)
    if (!dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL)) return qvToolRefuse("cannot load " + lib + ": " + dlerror());
  std::error_code ec;
  const bool server = o.federation.rfind("postgresql://", 0) == 0;
  if (!server && !std::filesystem::exists(std::filesystem::path(o.federation) / "data.mdb", ec))
    return qvToolRefuse(o.federation + " is not a federation");
  qvFederation::Options options;
  options.create = false;
  qvFederation fed = qvFederation::open(o.federation, options);
  if (!fed.isOpen())
    return qvToolRefuse(shown(o.federation) + " does not open" +
                        (server ? std::string() : " (" + qvLastSignal().details + ")"));

  std::printf("upgrading %s, %zu objects per transaction\n", shown(o.federation).c_str(), o.batch);
  std::fflush(stdout);
  qvId after;
  long total = 0, unknown = 0, refused = 0;
  for (;;) {
    const long n = upgradeBatch(fed, o, after, unknown, refused);
    if (n == 0) break;
    if (n == -1) return qvToolRefuse("a transaction failed: " + qvLastSignal().details + " (run again to go on)");
    if (n > 0) total += n;
    std::printf("  %ld objects rewritten\n", total);
    std::fflush(stdout);
  }
  std::printf("%ld objects rewritten in their classes' current versions\n", total);
  if (unknown)
    std::printf("%ld objects of classes not loaded (or of newer versions) left as they are\n", unknown);
  if (refused) std::printf("%ld objects could not be read and are left as they are\n", refused);

  qvTransaction tx(fed, qvTransaction::update);
  if (qviFederationUnchecked()) {
    if (qviFinishUpgrade() != 1 || !tx.commit()) {
      std::printf("the federation still accepts records without a checksum: %s\n", qvLastSignal().details.c_str());
    } else {
      std::printf("every record carries its checksum; records without one are refused from now on\n");
    }
  }
  std::fflush(stdout);
  if (refused) return qvToolViolations;
  return unknown ? qvToolUnchecked : qvToolOk;
}
