// A fresh federation in a temporary directory, removed at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qv.h"

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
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

 private:
  std::string path_;
};

// Test fixture: `fed` is a new federation, opened; `dir` is removed afterwards.
class FederationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvClearSignal();
    fed = qvFederation::open(dir.sub("fed"), options());
    ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  }
  virtual qvFederation::Options options() const { return qvFederation::Options(); }

  TempDir dir;
  qvFederation fed;
};
