// Parameter binding shared by the stores: an absent optional text is NULL, a boolean the
// integer 1 or 0, a calendar date its "%Y-%m-%d" text.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "core/time.hpp"

namespace kestrune::storage {

inline void bind_optional(SQLite::Statement& st, int index, const std::optional<std::string>& value) {
  if (value) {
    st.bind(index, *value);
  } else {
    st.bind(index);
  }
}

inline void bind_flag(SQLite::Statement& st, int index, bool value) {
  st.bind(index, static_cast<std::int64_t>(value ? 1 : 0));
}

inline void bind_date(SQLite::Statement& st, int index, const std::chrono::year_month_day& date) {
  st.bind(index, core::format_date(date));
}

inline void bind_optional_date(SQLite::Statement& st, int index,
                               const std::optional<std::chrono::year_month_day>& date) {
  if (date) {
    bind_date(st, index, *date);
  } else {
    st.bind(index);
  }
}

}  // namespace kestrune::storage
