/*
 * Checks the sample database that create_demo_database builds in an SQLite pool: the schema
 * objects in creation order, row counts, the stored statement text, the sales_summary view's
 * figures, the foreign key and unique constraints, and that pooled connections share one database.
 * SetUp builds a fresh pool for every test, so the rows one test deletes or adds never reach
 * another. Queries go through the sqlite_rows and sqlite_scalar helpers, which return values as
 * text.
 */
#include "db/demo_database.h"

#include <gtest/gtest.h>

#include "support/sqlite_query.h"

namespace morvo {
namespace {

using testing::Row;
using testing::sqlite_rows;
using testing::sqlite_scalar;

class DemoDatabaseTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE in SetUp stops the test before pool_ is used when creation fails.
  void SetUp() override {
    auto created = create_demo_database();
    ASSERT_TRUE(created.ok()) << created.error_text();
    pool_ = std::move(created).value();
  }
  std::shared_ptr<SqlPool> pool_;
};

TEST_F(DemoDatabaseTest, TablesViewAndRowCounts) {
  // Ordering by rowid gives creation order; each autoindex follows the table whose UNIQUE column
  // created it.
  EXPECT_EQ(sqlite_rows(*pool_, "SELECT type, name FROM sqlite_master ORDER BY rowid"),
            (std::vector<Row>{{"table", "categories"},
                              {"table", "customers"},
                              {"index", "sqlite_autoindex_customers_1"},
                              {"table", "products"},
                              {"table", "orders"},
                              {"table", "employees"},
                              {"index", "sqlite_autoindex_employees_1"},
                              {"view", "sales_summary"}}));
  const std::pair<const char*, const char*> counts[] = {
      {"categories", "5"}, {"customers", "12"}, {"products", "15"},
      {"orders", "20"},    {"employees", "12"}, {"sales_summary", "15"}};
  for (const auto& [table, count] : counts) {
    // sales_summary is a view, so its count of 15 is one row per product grouped by the view.
    EXPECT_EQ(sqlite_scalar(*pool_, std::string("SELECT count(*) FROM ") + table), count) << table;
  }
  // The demo pool allows at most five connections.
  EXPECT_EQ(pool_->options().max_connections, 5u);
}

TEST_F(DemoDatabaseTest, StatementLayoutIsKeptInTheSchema) {
  // sqlite_master keeps each CREATE statement exactly as it was executed, so its line breaks and
  // indentation are part of what is compared.
  EXPECT_EQ(sqlite_scalar(*pool_, "SELECT sql FROM sqlite_master WHERE name = 'categories'"),
            "CREATE TABLE categories (\n"
            "                id INTEGER PRIMARY KEY,\n"
            "                name TEXT NOT NULL,\n"
            "                description TEXT\n"
            "            )");
  EXPECT_EQ(sqlite_scalar(*pool_, "SELECT sql FROM sqlite_master WHERE name = 'sales_summary'"),
            "CREATE VIEW sales_summary AS\n"
            "            SELECT\n"
            "                p.name AS product_name,\n"
            "                c.name AS category,\n"
            "                SUM(o.quantity) AS total_sold,\n"
            "                ROUND(SUM(o.total_amount), 2) AS total_revenue\n"
            "            FROM orders o\n"
            "            JOIN products p ON o.product_id = p.id\n"
            "            JOIN categories c ON p.category_id = c.id\n"
            "            WHERE o.status != 'cancelled'\n"
            "            GROUP BY p.id, p.name, c.name\n"
            "            ORDER BY total_revenue DESC");
}

TEST_F(DemoDatabaseTest, SalesSummaryAndSampleRows) {
  auto rows = sqlite_rows(*pool_, "SELECT * FROM sales_summary");
  ASSERT_EQ(rows.size(), 15u);
  // The view orders by total_revenue descending, so the first row is the top seller: 2 units for
  // 1599.98.
  EXPECT_EQ(rows[0], (Row{"Smartphone X12", "Electronics", "2", "1599.98"}));
  EXPECT_EQ(sqlite_rows(*pool_, "SELECT total_sold, total_revenue FROM sales_summary "
                                "WHERE product_name = 'Laptop Pro 15'"),
            (std::vector<Row>{{"1", "1299.99"}}));
  // Emails follow the first-name rule and are unique.
  EXPECT_EQ(sqlite_scalar(*pool_, "SELECT count(*) FROM customers WHERE email = "
                                  "lower(substr(name, 1, instr(name, ' ') - 1)) || "
                                  "substr(email, instr(email, '@'))"),
            "12");
  // All employee emails share a single domain.
  EXPECT_EQ(sqlite_scalar(*pool_, "SELECT count(DISTINCT substr(email, instr(email, '@'))) "
                                  "FROM employees"),
            "1");
  // The salary is stored as REAL, so it reads back as "180000.0".
  EXPECT_EQ(sqlite_scalar(*pool_, "SELECT typeof(salary) || ' ' || salary FROM employees "
                                  "WHERE id = 1"),
            "real 180000.0");
}

TEST_F(DemoDatabaseTest, ConstraintsAreEnforced) {
  // Customer 999 does not exist; this fails only because foreign key enforcement is on for the
  // pool's connections.
  auto fk = pool_->execute(
      "INSERT INTO orders (customer_id, product_id, quantity, total_amount, status, order_date) "
      "VALUES (999, 1, 1, 1.0, 'shipped', '2024-05-01')");
  ASSERT_FALSE(fk.ok());
  EXPECT_EQ(fk.error_text(), "FOREIGN KEY constraint failed");
  auto unique = pool_->execute("INSERT INTO customers (name, email) VALUES ('X', 'alice@example.com')");
  ASSERT_FALSE(unique.ok());
  EXPECT_EQ(unique.error_text(), "UNIQUE constraint failed: customers.email");
}

// The pool's connections share one database: a change made on one is seen
// on another, also while the first is still leased.
TEST_F(DemoDatabaseTest, ConnectionsShareTheDatabase) {
  // Lease a stays held while b is acquired, forcing the pool to open a second connection, hence
  // size 2.
  auto a = pool_->acquire();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(a->connection().execute("DELETE FROM employees WHERE id > 6").ok());
  auto b = pool_->acquire();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(pool_->size(), 2u);
  // b is queried through its raw sqlite3 handle, so the count of 6 comes straight from the second
  // connection after a's delete.
  sqlite3* db = b->as<SqliteConnection>().raw();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM employees", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 6);
  sqlite3_finalize(stmt);
}

}  // namespace
}  // namespace morvo
