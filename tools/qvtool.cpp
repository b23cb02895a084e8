// qvtool: inspects a federation without changing it.
//
//   qvtool [--load LIB]... ls FED
//   qvtool [--load LIB]... show FED ID
//   qvtool [--load LIB]... check FED [ID]
//   qvtool [--load LIB]... dot FED ID
//
// The federation is opened as it is (never created) and read in one
// read-only transaction. Wrong arguments, a directory that is not a
// federation and an identifier that designates no collection each get one
// line on standard error and exit status 2.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qvToolCommands.h"

namespace {

const char kHelp[] =
    "usage: qvtool [--load LIB]... COMMAND FED [ID]\n"
    "\n"
    "Inspects the federation in directory FED, read-only: it is never created\n"
    "or changed.\n"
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
    "  dot FED ID      the collection as a Graphviz picture (small collections):\n"
    "                  qvtool dot FED ID | dot -Tpng -o picture.png\n"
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
    "\n"
    "exit status\n"
    "  0 done, sound; 1 check found a violation; 2 bad arguments, not a\n"
    "  federation, or an identifier that designates no collection; 3 a\n"
    "  collection could not be checked (its comparator's class is unknown)\n";

// idText keeps the identifier as typed, for use in messages. id has a meaning only when hasId is
// set.
struct Arguments {
  std::vector<std::string> libraries;
  std::string command;
  std::string federation;
  std::string idText;
  bool hasId = false;
  qvId id;
};

int usage(const std::string& what) { return qvToolRefuse(what + " (qvtool --help tells more)"); }

// Parses the command line; answers qvToolOk or the status of a refusal.
int parse(int argc, char** argv, Arguments& a) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    // Options are picked out wherever they stand, so --load may also follow the command. The
    // increment below steps onto the library's name and at the same time finds out whether there
    // is one. A lone "-" counts as a word, not an option.
    if (w == "--load") {
      if (++i == argc) return usage("--load needs a library");
      a.libraries.push_back(argv[i]);
    } else if (w.size() > 1 && w[0] == '-') {
      return usage("unknown option " + w);
    } else {
      words.push_back(w);
    }
  }
  if (words.empty()) return usage("no command");
  a.command = words[0];
  const bool takesId = a.command == "show" || a.command == "dot";
  // Counts include the command itself: show and dot take exactly three words, check two or three,
  // ls two.
  const size_t least = takesId ? 3 : 2, most = (takesId || a.command == "check") ? 3 : 2;
  // Comes before the count of words, so a mistyped command is named as such instead of being
  // answered with a usage line.
  if (a.command != "ls" && a.command != "check" && !takesId) return usage("unknown command " + a.command);
  if (words.size() < least || words.size() > most)
    return usage("qvtool " + a.command + (takesId ? " FED ID" : a.command == "ls" ? " FED" : " FED [ID]"));
  a.federation = words[1];
  a.hasId = words.size() == 3;
  if (a.hasId) {
    a.idText = words[2];
    if (!qvToolParseId(a.idText, a.id))
      return usage("malformed identifier \"" + a.idText + "\": write DB-OC-page-slot, e.g. 1-2-1-0");
  }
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

int openFederation(const std::string& dir, qvFederation& fed) {
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined is answered like a missing
  // one. Only existence is tested, so a plain file gets as far as the open below.
  if (!std::filesystem::exists(dir, ec)) return qvToolRefuse(dir + ": no such directory");
  qvFederation::Options options;
  // Without this setting a mistyped directory could be turned into a new federation.
  options.create = false;
  // Handed to the caller's object, because the federation has to stay open for the transaction
  // that main starts next.
  fed = qvFederation::open(dir, options);
  if (!fed.isOpen()) return qvToolRefuse(dir + " is not a federation (" + qvLastSignal().details + ")");
  return qvToolOk;
}

// The collection `a.id` designates, or a refusal.
int resolve(const Arguments& a, qvToolCollection& out) {
  // A stored type number of 0 means that there is no object at the identifier. This is told apart
  // from an object of some other class, whose name the second message gives.
  const int typeN = qviStoredTypeN(a.id);
  if (typeN == 0) return qvToolRefuse(a.idText + " designates nothing in " + a.federation + ", no collection");
  if (!qvToolIsCollection(typeN))
    return qvToolRefuse(a.idText + " is a " + qvToolClassName(typeN) +
                        ", not a collection (qvtool ls lists the collections)");
  // check reports a root it cannot read as broken; the others need it.
  if (a.command != "check" && qviHandle<qvObj>(a.id).open(qvReadMode) != 1)
    return qvToolRefuse(a.idText + " cannot be read (" + qvLastSignal().details + ")");
  out = {a.id, typeN};
  return qvToolOk;
}

int run(const Arguments& a) {
  // The path is made absolute and tidied as text only: "./a/../fed" becomes the full path ending
  // in "fed", with symbolic links left as they are.
  if (a.command == "ls") return qvToolList(std::filesystem::absolute(a.federation).lexically_normal().string());
  // Without an identifier there is nothing to resolve, so this case must leave before resolve
  // reads a.id.
  if (a.command == "check" && !a.hasId) return qvToolCheck(qvToolFindCollections());
  qvToolCollection c;
  if (int status = resolve(a, c); status != qvToolOk) return status;
  if (a.command == "show") return qvToolShow(c);
  if (a.command == "dot") return qvToolDot(c);
  // The remaining case is check with an identifier, run as a list of one, so its summary line
  // counts one collection.
  return qvToolCheck({c});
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

int main(int argc, char** argv) {
  // Help is recognised only as the sole argument. Beside other words, parse refuses it as an
  // unknown option.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return qvToolOk;
  }
  Arguments a;
  // Declared before the transaction and therefore destroyed after it: the transaction ends while
  // the federation is still open.
  qvFederation fed;
  if (int status = parse(argc, argv, a); status != qvToolOk) return status;
  // Libraries come before the federation, so that their classes are known by the time stored
  // objects are read.
  if (int status = loadLibraries(a.libraries); status != qvToolOk) return status;
  if (int status = openFederation(a.federation, fed); status != qvToolOk) return status;
  qvTransaction tx(fed, qvTransaction::read);
  if (!tx.isActive()) return qvToolRefuse("cannot read " + a.federation + ": " + qvLastSignal().details);
  try {
    // Part of the output may already be printed when an exception arrives. The run then ends with
    // status 2, even if check had found violations before.
    return run(a);
  } catch (const qvException& e) {
    // An object the walk needed could not be brought into memory at all.
    return qvToolRefuse(std::string("stopped: ") + e.what());
  }
}
