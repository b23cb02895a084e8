// A throwaway PostgreSQL server of a test's own: a cluster in a temporary
// directory under /tmp, on 127.0.0.1 at a free port and on a Unix socket in
// that directory, with prepared transactions enabled; run as the package's
// `postgres` user when the test runs as root. Its settings are in its own
// configuration file, so that it starts again the same after a stop or a
// kill. Commits are written to the system at once (no asynchronous commit),
// so that one a test has seen committed survives the server's crash; they
// are never synced (fsync off), which only a crash of the machine would
// show. Stopped and removed with the object.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TempFederation.h"

class PgTestServer {
 public:
  PgTestServer() {
    const char* bin = std::getenv("QV_PG_BIN");
    bin_ = bin && *bin ? bin : "/usr/lib/postgresql/15/bin";
    port_ = freePort();
    chmod(dir_.path().c_str(), 0755);
    if (geteuid() == 0) {
      asUser_ = "runuser -u postgres -- ";
      ok_ = std::system(("chown postgres: " + quoted(dir_.path())).c_str()) == 0;
    }
    ok_ = ok_ && port_ > 0 && run(bin_ + "/initdb -D " + quoted(data()) + " -U qv -A trust -E UTF8 --no-locale") &&
          configure() && start() &&
          run(bin_ + "/createdb -h 127.0.0.1 -p " + std::to_string(port_) + " -U qv qv");
  }
  ~PgTestServer() { run(bin_ + "/pg_ctl -D " + quoted(data()) + " -m immediate -w stop"); }
  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  bool start() { return run(bin_ + "/pg_ctl -D " + quoted(data()) + " -l " + quoted(dir_.sub("log")) + " -w -t 60 start"); }
  bool stop() { return run(bin_ + "/pg_ctl -D " + quoted(data()) + " -m fast -w stop"); }
  // Ends the server at once, as a crash would (its clients' sessions too).
  bool kill() { return run(bin_ + "/pg_ctl -D " + quoted(data()) + " -m immediate -w stop"); }
  std::string location(const std::string& schema = std::string()) const {
    return "postgresql://qv@127.0.0.1:" + std::to_string(port_) + "/qv" + (schema.empty() ? "" : "?schema=" + schema);
  }
  // Runs SQL through psql; its output, trailing newline removed. In the
  // `background` it answers at once, with nothing.
  std::string sql(const std::string& statement, bool background = false) const {
    std::string cmd = bin_ + "/psql -Atq -h 127.0.0.1 -p " + std::to_string(port_) + " -U qv qv -c " +
                      quoted(statement) + (background ? " >/dev/null 2>&1 &" : " 2>/dev/null");
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  static std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  static int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return port;
  }
  bool configure() {
    std::ofstream conf(data() + "/postgresql.conf", std::ios::app);
    conf << "port = " << port_ << "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '" << dir_.path()
         << "'\nfsync = off\nfull_page_writes = off\n"
            "max_prepared_transactions = 20\nmax_connections = 60\nshared_buffers = 32MB\n";
    return bool(conf);
  }
  bool run(const std::string& command) { return std::system((asUser_ + command + " >/dev/null 2>&1").c_str()) == 0; }
  std::string data() const { return dir_.sub("data"); }

  TempDir dir_{"/tmp"};  // the server's user must reach it, whatever TMPDIR says
  std::string bin_, asUser_;
  int port_ = -1;
  bool ok_ = true;
};
