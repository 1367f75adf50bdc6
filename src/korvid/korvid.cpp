// Placeholder so that the tree builds while the client library is written.
#include "korvid/korvid.h"

#include <libpq-fe.h>

namespace korvid {
namespace {
[[noreturn]] void todo() { throw Error("korvid: not implemented yet"); }
}  // namespace

std::string AwareDateTime::text() const { todo(); }
Params& Params::add(unsigned int oid, std::optional<std::string> v) {
    types_.push_back(oid);
    values_.push_back(std::move(v));
    return *this;
}
Params& Params::null() { return add(0, std::nullopt); }
Params& Params::text(std::string v) { return add(25, std::move(v)); }
Params& Params::int32(std::int32_t v) { return add(23, std::to_string(v)); }
Params& Params::int64(std::int64_t v) { return add(20, std::to_string(v)); }
Params& Params::float8(double) { todo(); }
Params& Params::boolean(bool v) { return add(16, v ? "t" : "f"); }
Params& Params::int_array(const std::vector<int>&) { todo(); }
Params& Params::timestamptz(const AwareDateTime&) { todo(); }

Result::Result(pg_result* r) : r_(r) {}
Result::Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
Result& Result::operator=(Result&& o) noexcept {
    std::swap(r_, o.r_);
    return *this;
}
Result::~Result() { if (r_) PQclear(r_); }
int Result::rows() const { todo(); }
int Result::columns() const { todo(); }
bool Result::is_null(int, int) const { todo(); }
std::int32_t Result::get_int32(int, int) const { todo(); }
std::int64_t Result::get_int64(int, int) const { todo(); }
double Result::get_double(int, int) const { todo(); }
std::string Result::get_text(int, int) const { todo(); }
bool Result::get_bool(int, int) const { todo(); }
std::int64_t Result::get_epoch_us(int, int) const { todo(); }

Connection::Connection(pg_conn* c, bool autocommit) : conn_(c), autocommit_(autocommit) {}
Connection::~Connection() { close(); }
void Connection::set_autocommit(bool) { todo(); }
Result Connection::execute(std::string_view, const Params&, Format) { todo(); }
Result Connection::fetch_one(std::string_view, const Params&, Format) { todo(); }
void Connection::rollback() { todo(); }
void Connection::commit() { todo(); }
void Connection::close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}
bool Connection::in_transaction() const { todo(); }
int Connection::backend_pid() const { todo(); }

ConnectionPtr get_conn(const ConnSettings&) { todo(); }
bool ping(Connection*) noexcept { return false; }
std::vector<std::string> fetch_available_tsdbs(const ConnSettings&) { todo(); }
std::pair<std::int64_t, std::int64_t> align_time_range(const AwareDateTime&, const AwareDateTime&, int, int) { todo(); }
std::vector<AggregateRow> fetch_aggregated_tsdata_raw(Connection&, std::string_view, std::string_view,
                                                      const std::vector<int>&, const AwareDateTime&,
                                                      const AwareDateTime&) { todo(); }
std::vector<TagInfo> get_all_tags(Connection&, bool) { todo(); }

}  // namespace korvid
