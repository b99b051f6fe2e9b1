// The demo database: an in-memory SQLite database with five sample tables
// (categories, customers, products, orders, employees) and the view
// sales_summary, for trying the program without a server.
#pragma once

#include <memory>

#include "db/sql_pool.h"
#include "lib/connection_config.h"
#include "lib/result.h"

namespace morvo {

inline constexpr std::string_view kDemoConnectionId = "morvo-demo";

// The configuration the demo entry keeps and answers (always the same).
ConnectionConfig demo_connection_config();

// A pool of at most 5 connections on a new, filled demo database. Errors:
// "Failed to create demo database: {}" when the pool cannot be made, else
// SQLite's text of the first failing statement alone.
Result<std::shared_ptr<SqlPool>> create_demo_database();

}  // namespace morvo
