// The data area's host services share these records: the handles the module holds (input
// readers, variable lists, output data sets, record stores) and the area's state in the host.
// One file per service family (services_*.cpp); services.cpp keeps the state and installs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/zfmt.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"
#include "stathost/data/bygroups.h"
#include "stathost/data/format.h"
#include "stathost/data/library.h"
#include "stathost/data/outds.h"
#include "stathost/data/store.h"
#include "stathost/output/area.h"

namespace stathost::data::svc {

constexpr uint32_t kEndOfRecords = 0x00000801u;  // 0x801 after masking with 0x803fffff
constexpr uint32_t kNoVariable = 0x8001f82du;
constexpr uint32_t kBadHandle = 0x80008026u;

struct InputHandle;

// A format bound to a variable (vxFormatRegister). Its address is the format handle: a host
// format item (host/zfmt.h) whose format function writes the value's formatted text.
struct FormatBinding {
  ZFmtItem item{};  // first
  Format format;
  bool numeric;
  uint32_t length;
  int32_t number = 0;  // the binding number (vxFormatRelease hands it back), unique in the host
};

struct InputHandle {
  ZDsReader reader{};  // first: the handle is the reader
  DataSet ds;
  std::vector<ByVariable> byvars;
  bool notsorted = false;
  std::unique_ptr<ByReader> by;
  bool group_open = false;
  bool started = false;  // a group was asked for since the last 'F' access
  std::vector<std::unique_ptr<ZVarDesc>> descs;
  std::vector<std::unique_ptr<FormatBinding>> formats;
  std::string byline;
  uint64_t token = 0;  // the current observation's address: &token while one is current
  bool data_object = false;  // made from an output data object (method 708), handed back by 494
  // The data set's name as opened and the threads it was read on: a data set read from its file
  // can be read again (services_dropped.cpp).
  std::string open_name;
  unsigned threads = 0;
  // The numbers of observations [0, dropped) may have been given back to the system
  // (vxDsObsDone); they are read again from the file before anything reads them. Fills on other
  // threads hold the lock shared; reading the values again holds it alone.
  std::atomic<size_t> dropped{0};
  std::shared_mutex columns;
};

// Formatted texts of the numeric values a list entry has met, by the value's bits: a number's
// formatted text depends on the value and the variable's format alone, and a CLASS variable or
// response takes few distinct values, so each is formatted once. The first kRecent values are
// kept in a small table searched in order, the others in a hash table; the texts are dropped
// when the format changes, and all at once when there are more than kMaxTexts.
struct FormattedTexts {
  static constexpr size_t kRecent = 8, kMaxTexts = 1u << 16;
  Format source;         // the variable's format and length the texts were made for
  uint32_t length = 0;
  bool valid = false;
  Format format;         // the format applied
  size_t nrecent = 0;
  uint64_t recent_bits[kRecent];
  std::string recent[kRecent];
  std::unordered_map<uint64_t, std::string> texts;
};

// How a list entry places its value: a number's 8 bytes, its first LENGTH bytes, its formatted
// text, a character value, a character value formatted.
enum class Placing : uint8_t { Number, NumberPart, NumberFormatted, Text, TextFormatted };

struct ListEntry {
  int32_t var;  // 0-based
  int64_t offset;
  void *storage;
  int64_t length;
  int32_t kind;
  Placing placing;
  std::unique_ptr<FormattedTexts> formatted = nullptr;  // Placing::NumberFormatted
};

struct ListState {
  ZDsVarList list{};  // first
  InputHandle *in = nullptr;
  std::vector<ListEntry> entries;
};

struct OutputSpec {
  uint64_t magic = 0x4f55545350454321ull;
  std::string name;
  std::string dstype, dslabel;   // items 21 and 22
  bool temporary = false;        // vxDsCall53: kept in memory for the step, never written
  bool lost = false;             // cannot be created or written: reported once, not written
};

struct OutputHandle {
  std::unique_ptr<OutputDataSet> out;
  std::string name;
  OutputSpec *spec = nullptr;               // the output option it was created from
  bool temporary = false;
  OutputSpec *objects_for = nullptr;        // rows of data objects written to this data set
  bool groupkeys = false;  // bound to a variable list (the BY variables): the group's values
  struct Bound {
    size_t var;
    void *storage;
    int64_t width;
  };
  std::vector<Bound> bound;
  struct Copied {
    size_t var;
    int input_var;
  };
  InputHandle *input = nullptr;
  std::vector<Copied> copied;
};

struct StoreHandle {
  RecordStore store;
};

struct DataState {
  DataState() = default;
  DataState(const DataState &) = delete;
  DataState &operator=(const DataState &) = delete;
  ~DataState();
  Libraries libs;
  bool libs_bound = false;
  std::vector<std::unique_ptr<InputHandle>> inputs;
  std::vector<std::unique_ptr<ListState>> lists;
  std::vector<std::unique_ptr<OutputSpec>> specs;
  std::vector<std::unique_ptr<OutputHandle>> outputs;
  std::vector<std::unique_ptr<StoreHandle>> stores;
  int32_t last_binding = 0;  // the last format binding number given out
  // The data set a step without DATA= reads: the one most recently written (LIB.MEMBER), ""
  // before any step has written one.
  std::string last_written;
};

Host &H();
DataState &state(Host &h);
InputHandle *input(void *p);
ListState *list_of(void *p);
OutputHandle *output(void *p);
StoreHandle *store(void *p);
[[noreturn]] void end_step(int code);
std::string name_of(const InputHandle *in);
// An output data set that cannot be created or written as asked: one message naming it and
// the reason (the first fault only), counted as lost output; it is not written, the old data
// set stays, and the step ends with a return code of at least 1008 (step_end).
void output_not_written(Host &h, OutputSpec &sp, const std::string &why);

// services_dropped.cpp: values of an input let go while the module holds its rows.
// ready_at(in, obs): the numbers of observation OBS on are there to be read (read again from
// the file when some of them were let go); called on the procedure thread where an observation
// becomes current (advance) and before a group's first one is read by position. A file that
// changed meanwhile ends the step.
void read_dropped_again(InputHandle *in);
inline void ready_at(InputHandle *in, size_t obs) {
  if (obs < in->dropped.load(std::memory_order_acquire)) read_dropped_again(in);
}
int sv_obs_done(ZDsReader *ds, int64_t upto);
constexpr int64_t kBeforeCurrent = -1;  // vxDsObsDone: the observations the reader has passed

// services_input.cpp
size_t current_obs(const InputHandle *in);
bool has_current(const InputHandle *in);
const ZVarDesc *descriptor(const void *p);
InputHandle *add_input(DataState &s, std::unique_ptr<InputHandle> in);
void install_input_services(Host &h);

// services_objects.cpp
uint64_t open_data_object(Host &h, const output::Table &t);
void close_data_object(Host &h, uint64_t handle);
bool write_data_object(Host &h, const output::Table &t, uint64_t link);

void install_format_services(Host &h);
void install_output_services(Host &h);
void install_store_services(Host &h);
void install_sort_services(Host &h);
// services_temp.cpp: temporary data sets (vxDsCall53) and the ANNOTATE= copy for the device.
void install_temp_services(Host &h);

}  // namespace stathost::data::svc
