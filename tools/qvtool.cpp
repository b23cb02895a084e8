// qvtool: inspects a federation without changing it, and copies one.
//
//   qvtool [OPTIONS] ls FED
//   qvtool [OPTIONS] show FED ID
//   qvtool [OPTIONS] check FED [ID]
//   qvtool [OPTIONS] verify FED
//   qvtool [OPTIONS] dot FED ID
//   qvtool [OPTIONS] copy FED DEST
//
// The federation is opened as it is (never created), read-only, and read in
// one read-only transaction; all of it happens in a child process with a
// time limit, so that a damaged file that makes the storage engine crash or
// loop is reported as damage. Wrong arguments, a directory that is not a
// federation and an identifier that designates no collection each get one
// line on standard error and exit status 2.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qvToolCommands.h"
#include "qvToolContain.h"

namespace {

const char kHelp[] =
    "usage: qvtool [OPTIONS] COMMAND FED [ID | DEST]\n"
    "\n"
    "Inspects the federation in directory FED, read-only: it is never created\n"
    "or changed, and a federation the user may only read can be inspected.\n"
    "\n"
    "commands\n"
    "  ls FED          databases (number, name), containers (number, kind,\n"
    "                  objects, name) and the collections found in them\n"
    "                  (class, identifier, elements)\n"
    "  show FED ID     the shape of a collection: for a tree its depth, nodes,\n"
    "                  leaf fill and containers; for a hashed collection its\n"
    "                  statistics(), bucket fill and chain lengths\n"
    "  check FED [ID]  runs the invariant checkers on the collection ID, or on\n"
    "                  every collection, and names each violation\n"
    "  verify FED      reads every object of every container with its checksum,\n"
    "                  follows every reference stored in the library's objects\n"
    "                  to an object of the class it must have, runs every\n"
    "                  collection's checker, and warns of the library's objects\n"
    "                  that no collection reaches (left behind, not damage)\n"
    "  dot FED ID      the collection as a Graphviz picture (small collections):\n"
    "                  qvtool dot FED ID | dot -Tpng -o picture.png\n"
    "  copy FED DEST   writes a consistent, compacted copy of FED into the new\n"
    "                  directory DEST (which must not exist) while other\n"
    "                  processes go on writing to FED: a backup\n"
    "  upgrade FED [--batch N]\n"
    "                  the one command that writes: rewrites the objects\n"
    "                  stored by older versions of their classes (load the\n"
    "                  current ones with --load) in N per transaction (1000);\n"
    "                  a killed run goes on where it stopped when run again\n"
    "\n"
    "identifiers\n"
    "  ID is an object identifier written DB-OC-page-slot: the database number,\n"
    "  the container number in it, the page and the slot, each 0..65535, for\n"
    "  example 1-2-1-0. `qvtool ls` lists the identifiers of the collections.\n"
    "\n"
    "options\n"
    "  --load LIB      loads the shared library LIB before reading, so that the\n"
    "                  persistent classes it defines (an application's\n"
    "                  comparators) are known; collections ordered or hashed by\n"
    "                  a comparator are checked only when its class is known\n"
    "  --time-limit S  stops an inspection still running after S seconds and\n"
    "                  reports it as damage (default 600; 0: no limit)\n"
    "\n"
    "exit status\n"
    "  0 done, sound; 1 check or verify found a violation; 2 bad arguments, not\n"
    "  a federation, or an identifier that designates no collection; 3 a\n"
    "  collection or records could not be checked (a comparator's or an\n"
    "  object's class is unknown: --load its library);\n"
    "  4 damaged: a record failed its checksum or could not be read, or the\n"
    "  inspection crashed or ran out of time on a damaged file (one line\n"
    "  \"qvtool: damaged: ...\" on standard error)\n";

struct Arguments {
  std::vector<std::string> libraries;
  std::string command;
  std::string federation;
  std::string idText;  // the identifier, or copy's destination
  bool hasId = false;
  qvId id;
  unsigned timeLimit = 600;
};

int usage(const std::string& what) { return qvToolRefuse(what + " (qvtool --help tells more)"); }

// Parses the command line; answers qvToolOk or the status of a refusal.
int parse(int argc, char** argv, Arguments& a) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--load") {
      if (++i == argc) return usage("--load needs a library");
      a.libraries.push_back(argv[i]);
    } else if (w == "--time-limit") {
      char* end = nullptr;
      const unsigned long n = ++i == argc ? 0 : std::strtoul(argv[i], &end, 10);
      if (i == argc || !end || *end != '\0' || argv[i][0] < '0' || argv[i][0] > '9' || n > 86400)
        return usage("--time-limit needs a number of seconds, 0 to 86400");
      a.timeLimit = unsigned(n);
    } else if (w.size() > 1 && w[0] == '-') {
      return usage("unknown option " + w);
    } else {
      words.push_back(w);
    }
  }
  if (words.empty()) return usage("no command");
  a.command = words[0];
  const bool takesId = a.command == "show" || a.command == "dot";
  const bool copy = a.command == "copy";
  const bool optionalId = a.command == "check";
  if (a.command != "ls" && a.command != "verify" && !optionalId && !takesId && !copy)
    return usage("unknown command " + a.command);
  const size_t least = takesId || copy ? 3 : 2, most = (takesId || copy || optionalId) ? 3 : 2;
  if (words.size() < least || words.size() > most)
    return usage("qvtool " + a.command +
                 (takesId ? " FED ID" : copy ? " FED DEST" : optionalId ? " FED [ID]" : " FED"));
  a.federation = words[1];
  a.hasId = words.size() == 3 && !copy;
  if (words.size() == 3) a.idText = words[2];
  if (a.hasId && !qvToolParseId(a.idText, a.id))
    return usage("malformed identifier \"" + a.idText + "\": write DB-OC-page-slot, e.g. 1-2-1-0");
  return qvToolOk;
}

// RTLD_NOW makes a library with unresolved symbols fail here and not in the middle of a walk.
// RTLD_GLOBAL offers its symbols to libraries loaded after it, so their order on the command line
// can matter. The handles are not kept: the libraries stay loaded until the process ends, as the
// classes' code is needed throughout.
int loadLibraries(const std::vector<std::string>& libraries) {
  for (const std::string& lib : libraries)
    if (!dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL)) return qvToolRefuse("cannot load " + lib + ": " + dlerror());
  return qvToolOk;
}

// Opens the federation read-only. A directory without a data file is not a
// federation, and one whose data file the user cannot read is refused; a
// data file that is there and still does not open is damaged.
// A server location has no files to look at first; the runtime's message
// shows it without its password.
int openFederation(const std::string& dir, qvFederation& fed) {
  namespace fs = std::filesystem;
  qvFederation::Options options;
  options.create = false;
  options.readOnly = true;  // works on files the user may only read, and changes nothing
  if (dir.find("://") != std::string::npos) {
    fed = qvFederation::open(dir, options);
    return fed.isOpen() ? qvToolOk : qvToolRefuse("cannot open the federation: " + qvLastSignal().details);
  }
  std::error_code ec;
  if (!fs::exists(dir, ec)) return qvToolRefuse(dir + ": no such directory");
  const fs::path data = fs::path(dir) / "data.mdb";
  if (!fs::is_directory(dir, ec) || !fs::exists(data, ec)) return qvToolRefuse(dir + " is not a federation");
  if (access(data.c_str(), R_OK) != 0)
    return qvToolRefuse("cannot read " + data.string() + " (" + std::strerror(errno) + ")");
  fed = qvFederation::open(dir, options);
  if (!fed.isOpen()) return qvToolDamage(dir + " does not open as a federation (" + qvLastSignal().details + ")");
  return qvToolOk;
}

// A federation always holds its database "default", number 1: without it
// the file lost its catalogue (a truncated file reads as an empty one).
int checkCatalogue(const std::string& dir) {
  bool hasDefault = false;
  for (const qvDatabaseInfo& db : qvToolDatabases()) {
    hasDefault |= db.number == 1 && db.name == "default";
    // Every database keeps its default container (deleting it only empties it).
    bool hasFirst = false;
    for (const qvContainerInfo& c : qvToolContainers(db.number)) hasFirst |= c.id.get_OC() == 1;
    if (!hasFirst)
      return qvToolDamage(dir + ": database " + std::to_string(db.number) +
                          " has no default container: its catalogue is damaged");
  }
  if (hasDefault) return qvToolOk;
  return qvToolDamage(dir + " has no database \"default\": its catalogue is damaged or the file truncated");
}

int copyFederation(const qvFederation& fed, const Arguments& a) {
  if (!fed.copyTo(a.idText)) return qvToolRefuse("cannot copy " + a.federation + ": " + qvLastSignal().details);
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(std::filesystem::path(a.idText) / "data.mdb", ec);
  std::printf("copied %s to %s (%llu bytes)\n", a.federation.c_str(), a.idText.c_str(),
              static_cast<unsigned long long>(ec ? 0 : bytes));
  return qvToolOk;
}

// The collection `a.id` designates, or a refusal.
int resolve(const Arguments& a, qvToolCollection& out) {
  const int typeN = qviStoredTypeN(a.id);
  if (typeN == 0) return qvToolRefuse(a.idText + " designates nothing in " + a.federation + ", no collection");
  if (!qvToolIsCollection(typeN))
    return qvToolRefuse(a.idText + " is a " + qvToolClassName(typeN) +
                        ", not a collection (qvtool ls lists the collections)");
  // check reports a root it cannot read as broken; the others need it.
  if (a.command != "check" && qviHandle<qvObj>(a.id).open(qvReadMode) != 1)
    return qvToolDamage(a.idText + " cannot be read (" + qvLastSignal().details + ")");
  out = {a.id, typeN};
  return qvToolOk;
}

int run(const Arguments& a) {
  if (a.command == "verify") return qvToolVerify();
  if (a.command == "ls")
    return qvToolList(a.federation.find("://") != std::string::npos
                          ? a.federation
                          : std::filesystem::absolute(a.federation).lexically_normal().string());
  if (a.command == "check" && !a.hasId) return qvToolCheck(qvToolFindCollections());
  qvToolCollection c;
  if (int status = resolve(a, c); status != qvToolOk) return status;
  if (a.command == "show") return qvToolShow(c);
  if (a.command == "dot") return qvToolDot(c);
  return qvToolCheck({c});
}

// Everything that reads the federation, run in the contained child.
int inspect(const Arguments& given) {
  qvFederation fed;
  if (int status = openFederation(given.federation, fed); status != qvToolOk) return status;
  // From here on the federation is named as it shows itself (a server
  // location without its password).
  Arguments a = given;
  if (a.federation.find("://") != std::string::npos) a.federation = fed.directory();
  if (a.command == "copy") return copyFederation(fed, a);
  qvTransaction tx(fed, qvTransaction::read);
  if (!tx.isActive()) return qvToolDamage("cannot read " + a.federation + ": " + qvLastSignal().details);
  if (int status = checkCatalogue(a.federation); status != qvToolOk) return status;
  int status = qvToolOk;
  try {
    status = run(a);
  } catch (const qvException& e) {
    // An object the walk needed could not be brought into memory at all.
    status = qvToolDamage(std::string("stopped: ") + e.what());
  }
  // A catalogue record left out, a table not read to its end or a root lost
  // to damage makes every listing above incomplete.
  for (const std::string& d : qvToolFoundDamage()) status = qvToolWorse(status, qvToolDamage(d));
  return status;
}

}  // namespace

// Flushes standard output first, so that findings already printed stand before the message when
// both streams go to the same place. The fixed answer lets a caller refuse and return in one
// statement.
int qvToolRefuse(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "qvtool: %s\n", what.c_str());
  return qvToolUsage;
}

int qvToolDamage(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "qvtool: damaged: %s\n", what.c_str());
  return qvToolDamaged;
}

int qvToolWorse(int a, int b) {
  static const int rank[] = {0, 2, 0, 1, 3};  // by status: done, violation, usage, unchecked, damaged
  const auto of = [](int s) { return s >= 0 && s <= qvToolDamaged ? rank[s] : 3; };
  return of(a) >= of(b) ? a : b;
}

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return qvToolOk;
  }
  if (qvToolIsUpgrade(argc, argv)) return qvToolUpgrade(argc, argv);
  Arguments a;
  if (int status = parse(argc, argv, a); status != qvToolOk) return status;
  if (a.command == "copy") {
    std::error_code ec;
    if (std::filesystem::symlink_status(a.idText, ec).type() != std::filesystem::file_type::not_found)
      return qvToolRefuse(a.idText + " exists: copy writes a new directory and never overwrites one");
  }
  if (int status = loadLibraries(a.libraries); status != qvToolOk) return status;
  return qvToolContained([&] { return inspect(a); }, a.timeLimit);
}
