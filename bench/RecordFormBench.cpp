// The record form of a full frame list (16380 frames) both ways, against
// reading as many comparable rows with the bare SQLite API in the same run.
// The record must be sized once: a SafeArrayRedim during ToVariant fails the
// benchmark. A whole round trip should cost well under the SQLite read (half
// of it or less); BM_RoundTripBesideSqliteRead runs the two in turns and
// reports their ratio as its counter round_trip_ratio (wall time).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TakingTurns.h"
#include "com/SafeArray.h"
#include "model/FrameArray.h"
#include "model/RecordSamples.h"

namespace {

constexpr int kFrames = CObjectArray::kMaxCapacity;

CFrameArray* FullFrameArray() {
  static CFrameArray* frames = [] {
    auto* array = new CFrameArray();
    for (int i = 0; i < kFrames; ++i) {
      CFrameItem* frame = array->CreateElement();
      array->Add(frame);
      _variant_t record;
      frame->ToVariant(&record);
      FillSampleRecord(&record, i);
      frame->FromVariant(record);
    }
    return array;
  }();
  return frames;
}

void BM_FrameArrayToVariant(benchmark::State& state) {
  const CFrameArray* frames = FullFrameArray();
  const unsigned long redims = SafeArrayRedimCountForTesting();
  for (auto _ : state) {
    _variant_t record;
    frames->ToVariant(&record);
    benchmark::DoNotOptimize(record.parray);
  }
  if (SafeArrayRedimCountForTesting() != redims) state.SkipWithError("the record was resized while written");
  state.counters["redims"] = static_cast<double>(SafeArrayRedimCountForTesting() - redims);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FrameArrayToVariant)->Unit(benchmark::kMillisecond);

void BM_FrameArrayFromVariant(benchmark::State& state) {
  _variant_t record;
  FullFrameArray()->ToVariant(&record);
  for (auto _ : state) {
    CFrameArray frames;
    frames.FromVariant(record);
    benchmark::DoNotOptimize(frames.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FrameArrayFromVariant)->Unit(benchmark::kMillisecond);

// The record made and read back, as a call across the COM face does it.
int RoundTrip(const CFrameArray& frames) {
  _variant_t record;
  frames.ToVariant(&record);
  CFrameArray read;
  read.FromVariant(record);
  return read.GetCount();
}

// A frame table of 16380 rows with the frame item's columns, in a real file.
class FrameTable {
 public:
  FrameTable() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/recordformbenchXXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    m_path = pattern;
    sqlite3_open(m_path.c_str(), &m_db);
    sqlite3_exec(m_db,
                 "CREATE TABLE ZB_TAB_FRAME (LOCAL_ID INTEGER PRIMARY KEY, FRAME_ID INTEGER, LOOP_ID INTEGER,"
                 " CAPTION TEXT, ORDER_NUM INTEGER, ROTATION INTEGER, URL TEXT, CREATION_DATE INTEGER,"
                 " EXPIRATION_DATE INTEGER, SAVEABLE INTEGER, MY_FRAME INTEGER, AUTHOR_NAME TEXT,"
                 " THUMB_IMAGE_URL TEXT, ZOOM_IMAGE_URL TEXT, ZOOM_AD_URL TEXT, THUMB_IMAGE_WIDTH INTEGER,"
                 " VIEW_COUNT INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(m_db, "INSERT INTO ZB_TAB_FRAME VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert,
                       nullptr);
    const CFrameArray* frames = FullFrameArray();
    for (int i = 0; i < frames->GetCount(); ++i) {
      const CFrameItem& f = *frames->GetAt(i);
      sqlite3_bind_int64(insert, 1, i + 1);
      sqlite3_bind_int64(insert, 2, f.FRAME_ID);
      sqlite3_bind_int64(insert, 3, f.LOOP_ID);
      sqlite3_bind_text(insert, 4, f.CAPTION.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 5, f.ORDER_NUM);
      sqlite3_bind_int(insert, 6, f.ROTATION);
      sqlite3_bind_text(insert, 7, f.URL.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 8, f.CREATION_DATE);
      sqlite3_bind_int(insert, 9, f.EXPIRATION_DATE);
      sqlite3_bind_int(insert, 10, f.SAVEABLE);
      sqlite3_bind_int(insert, 11, f.MY_FRAME);
      sqlite3_bind_text(insert, 12, f.AUTHOR_NAME.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 13, f.THUMB_IMAGE_URL.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 14, f.ZOOM_IMAGE_URL.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 15, f.ZOOM_AD_URL.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 16, f.THUMB_IMAGE_WIDTH);
      sqlite3_bind_int(insert, 17, 0);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~FrameTable() {
    sqlite3_close(m_db);
    unlink(m_path.c_str());
  }
  sqlite3* Db() const { return m_db; }

 private:
  std::string m_path;
  sqlite3* m_db = nullptr;
};

std::string Text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string(text, sqlite3_column_bytes(statement, column)) : std::string();
}

// The bare SQLite API reading the same 16380 frames into a frame array.
int ReadFramesBare(sqlite3* db) {
  CFrameArray frames;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM ZB_TAB_FRAME ORDER BY LOCAL_ID", -1, &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) {
    CFrameItem* f = frames.CreateElement();
    f->LOCAL_ID = static_cast<ULONG>(sqlite3_column_int64(select, 0));
    f->FRAME_ID = static_cast<ULONG>(sqlite3_column_int64(select, 1));
    f->LOOP_ID = static_cast<ULONG>(sqlite3_column_int64(select, 2));
    f->CAPTION = Text(select, 3);
    f->ORDER_NUM = static_cast<ULONG>(sqlite3_column_int64(select, 4));
    f->ROTATION = static_cast<SHORT>(sqlite3_column_int(select, 5));
    f->URL = Text(select, 6);
    f->CREATION_DATE = sqlite3_column_int(select, 7);
    f->EXPIRATION_DATE = sqlite3_column_int(select, 8);
    f->SAVEABLE = sqlite3_column_int(select, 9) != 0;
    f->MY_FRAME = sqlite3_column_int(select, 10) != 0;
    f->AUTHOR_NAME = Text(select, 11);
    f->THUMB_IMAGE_URL = Text(select, 12);
    f->ZOOM_IMAGE_URL = Text(select, 13);
    f->ZOOM_AD_URL = Text(select, 14);
    f->THUMB_IMAGE_WIDTH = static_cast<ULONG>(sqlite3_column_int64(select, 15));
    frames.Add(f);
  }
  sqlite3_finalize(select);
  return frames.GetCount();
}

// A round trip and the bare SQLite read in turns; the counters give each
// side's milliseconds and the round trip's share of the read.
void BM_RoundTripBesideSqliteRead(benchmark::State& state) {
  const CFrameArray& frames = *FullFrameArray();
  const FrameTable table;
  bool whole = true;
  enum { kRoundTrip, kSqlite };
  zbbench::CTakingTurns<2> turns({[&] { whole = RoundTrip(frames) == kFrames && whole; },
                                  [&] { whole = ReadFramesBare(table.Db()) == kFrames && whole; }});
  for (auto _ : state) turns.Round();
  if (!whole) state.SkipWithError("frames missing");
  state.counters["round_trip_ms"] = turns.Microseconds(kRoundTrip) / 1000;
  state.counters["sqlite_ms"] = turns.Microseconds(kSqlite) / 1000;
  state.counters["round_trip_ratio"] = turns.Ratio(kRoundTrip, kSqlite);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_RoundTripBesideSqliteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
