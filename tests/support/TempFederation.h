// A fresh federation for a test: in a temporary directory, removed at the
// end of the test, or, when the suite runs on PostgreSQL (QV_TEST_ENGINE=pg,
// with QV_PG_SERVER naming the server), in a fresh schema of that server.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "qv.h"

class TempDir {
 public:
  // A new directory in the system's temporary directory, or in `base`.
  explicit TempDir(const std::string& base = std::string()) {
    std::string tmpl =
        ((base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base)) / "qvtest-XXXXXX")
            .string();
    char* made = mkdtemp(tmpl.data());
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // A path inside the directory (for a federation directory that does not exist yet).
  std::string sub(const std::string& name) const { return path_ + "/" + name; }
  // The location of federation `name` of this directory: a path inside
  // it, or on PostgreSQL a schema no other test uses (the same one for
  // every call with the same name).
  std::string location(const std::string& name) const;

 private:
  std::string path_;
  mutable std::map<std::string, std::string> schemas_;
};

// Whether this run of the suite stores its federations on PostgreSQL.
inline bool qvTestOnPg() {
  const char* engine = std::getenv("QV_TEST_ENGINE");
  return engine && std::string(engine) == "pg";
}

// The server the PostgreSQL runs use; aborts the run when it is not given,
// so that those tests never pass without a server.
inline std::string qvTestPgServer() {
  const char* server = std::getenv("QV_PG_SERVER");
  if (!server || !*server) {
    fprintf(stderr, "QV_TEST_ENGINE=pg needs QV_PG_SERVER (a postgresql:// location); "
                    "./run test starts a server and sets it\n");
    std::abort();
  }
  return server;
}

inline std::string TempDir::location(const std::string& name) const {
  if (!qvTestOnPg()) return sub(name);
  if (auto known = schemas_.find(name); known != schemas_.end()) return known->second;
  static std::mt19937_64 random{std::random_device{}()};
  std::string schema = "t" + std::to_string(random() % 1000000000000ull) + "_";
  for (char c : name) schema += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '_';
  std::string server = qvTestPgServer();
  return schemas_[name] =
             server + (server.find('?') == std::string::npos ? "?" : "&") + "schema=" + schema.substr(0, 63);
}

// For a test of what only a directory federation has (its files, a full
// disk): skipped on PostgreSQL, saying so.
#define QV_SKIP_ON_PG(why) \
  do {                     \
    if (qvTestOnPg()) GTEST_SKIP() << "directory federations only: " << why; \
  } while (0)

// Test fixture: `fed` is a new federation, opened; `dir` is removed afterwards.
class FederationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvClearSignal();
    fed = qvFederation::open(dir.location("fed"), options());
    ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  }
  virtual qvFederation::Options options() const { return qvFederation::Options(); }

  TempDir dir;
  qvFederation fed;
};
