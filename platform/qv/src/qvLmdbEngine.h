// The LMDB engine: one environment per federation directory.
#pragma once

#include <lmdb.h>

#include "qvEngine.h"

namespace qvi_detail {

class LmdbEngine : public Engine {
 public:
  enum class OpenResult { opened, created, notFederation, failed };

  // Opens the environment in `dir`. A missing directory is created (when
  // `create`) with empty tables; an existing one must already hold an
  // environment with every table, otherwise notFederation. `error` says why.
  static std::unique_ptr<LmdbEngine> open(const std::string& dir, size_t mapSize, bool create,
                                          OpenResult& result, std::string& error);
  ~LmdbEngine() override;

  std::unique_ptr<EngineTxn> begin(bool write, std::string& error) override;
  bool copyTo(const std::string& dest, std::string& error) override;

  MDB_env* env() const { return env_; }
  MDB_dbi dbi(Table t) const { return dbis_[int(t)]; }

 private:
  LmdbEngine() = default;
  bool openTables(bool create, std::string& error);

  MDB_env* env_ = nullptr;
  MDB_dbi dbis_[int(Table::count)] = {};
};

}  // namespace qvi_detail
