/*
 * Builds the demo database. create_demo_database opens a new in-memory SQLite pool and runs the 11
 * statements of kStatements on it in array order: five CREATE TABLE and INSERT pairs, then one
 * CREATE VIEW. demo_connection_config answers the fixed record for that database. Each table is
 * created before any table whose columns reference it, and the view comes last, after every table
 * it reads. Each create_demo_database call builds and fills its own database, and a failure at any
 * step answers an error instead of a pool.
 */
#include "db/demo_database.h"

#include <array>

#include "db/sqlite_connection.h"

namespace morvo {

namespace {

// The 11 statements, in order. Table texts keep their layout: SQLite stores
// them as written and shows them in sqlite_master.
constexpr std::array<const char*, 11> kStatements = {
    R"(CREATE TABLE categories (
                id INTEGER PRIMARY KEY,
                name TEXT NOT NULL,
                description TEXT
            ))",
    R"(INSERT INTO categories (id, name, description) VALUES
            (1, 'Electronics', 'Phones, laptops, and gadgets'),
            (2, 'Clothing', 'Fashion and apparel'),
            (3, 'Books', 'Books and educational materials'),
            (4, 'Home & Garden', 'Furniture, decor, and garden'),
            (5, 'Sports', 'Sporting goods and fitness equipment'))",
    R"(CREATE TABLE customers (
                id INTEGER PRIMARY KEY,
                name TEXT NOT NULL,
                email TEXT UNIQUE NOT NULL,
                phone TEXT,
                city TEXT,
                country TEXT,
                joined_date TEXT
            ))",
    R"(INSERT INTO customers (id, name, email, phone, city, country, joined_date) VALUES
            (1, 'Alice Marsh', 'alice@example.com', '+1-212-555-0101', 'New York', 'USA', '2023-01-15'),
            (2, 'Brian Tolland', 'brian@example.com', '+1-310-555-0102', 'Los Angeles', 'USA', '2023-02-20'),
            (3, 'Chloe Pemberton', 'chloe@example.com', '+44-20-5550-0103', 'London', 'UK', '2023-03-10'),
            (4, 'Daniel Ong', 'daniel@example.com', '+65-6555-0104', 'Singapore', 'SG', '2023-04-05'),
            (5, 'Elena Duarte', 'elena@example.com', '+34-91-555-0105', 'Madrid', 'Spain', '2023-05-18'),
            (6, 'Feng Liwei', 'feng@example.com', '+86-21-5550-0106', 'Shanghai', 'China', '2023-06-22'),
            (7, 'Grace Yoon', 'grace@example.com', '+82-2-555-0107', 'Seoul', 'Korea', '2023-07-30'),
            (8, 'Harry Caldwell', 'harry@example.com', '+61-2-5550-0108', 'Sydney', 'Australia', '2023-08-14'),
            (9, 'Isha Raman', 'isha@example.com', '+91-22-5550-0109', 'Mumbai', 'India', '2023-09-03'),
            (10, 'Jacob Lefebvre', 'jacob@example.com', '+1-416-555-0110', 'Toronto', 'Canada', '2023-10-25'),
            (11, 'Karla Ibarra', 'karla@example.com', '+52-55-5550-0111', 'Mexico City', 'Mexico', '2023-11-11'),
            (12, 'Lars Eklund', 'lars@example.com', '+46-8-555-0112', 'Stockholm', 'Sweden', '2023-12-01'))",
    R"(CREATE TABLE products (
                id INTEGER PRIMARY KEY,
                name TEXT NOT NULL,
                category_id INTEGER REFERENCES categories(id),
                price REAL NOT NULL,
                stock INTEGER NOT NULL,
                description TEXT
            ))",
    R"(INSERT INTO products (id, name, category_id, price, stock, description) VALUES
            (1, 'Laptop Pro 15', 1, 1299.99, 45, 'High-performance laptop with 16GB RAM'),
            (2, 'Wireless Earbuds', 1, 89.99, 120, 'Noise-cancelling Bluetooth earbuds'),
            (3, 'Smartphone X12', 1, 799.99, 60, 'Latest smartphone with 5G support'),
            (4, 'Smart Watch', 1, 249.99, 35, 'Fitness tracker with heart rate monitor'),
            (5, 'USB-C Hub', 1, 49.99, 200, '7-in-1 USB-C multiport adapter'),
            (6, 'Men T-Shirt', 2, 24.99, 300, 'Premium cotton casual t-shirt'),
            (7, 'Women Dress', 2, 59.99, 150, 'Elegant summer dress'),
            (8, 'Running Shoes', 5, 119.99, 80, 'Lightweight marathon running shoes'),
            (9, 'SQL Mastery', 3, 39.99, 500, 'Complete guide to SQL databases'),
            (10, 'Clean Code', 3, 34.99, 450, 'Principles of agile software craftsmanship'),
            (11, 'Office Chair', 4, 299.99, 25, 'Ergonomic office chair with lumbar support'),
            (12, 'Desk Lamp', 4, 44.99, 100, 'LED desk lamp with adjustable brightness'),
            (13, 'Yoga Mat', 5, 29.99, 175, 'Non-slip premium yoga mat'),
            (14, 'Mechanical Keyboard', 1, 149.99, 55, 'TKL mechanical keyboard with RGB lighting'),
            (15, 'Gaming Mouse', 1, 69.99, 90, 'High-precision gaming mouse 25K DPI'))",
    R"(CREATE TABLE orders (
                id INTEGER PRIMARY KEY,
                customer_id INTEGER REFERENCES customers(id),
                product_id INTEGER REFERENCES products(id),
                quantity INTEGER NOT NULL,
                total_amount REAL NOT NULL,
                status TEXT NOT NULL,
                order_date TEXT NOT NULL
            ))",
    R"(INSERT INTO orders (id, customer_id, product_id, quantity, total_amount, status, order_date) VALUES
            (1, 1, 1, 1, 1299.99, 'delivered', '2024-01-05'),
            (2, 1, 2, 2, 179.98, 'delivered', '2024-01-12'),
            (3, 2, 3, 1, 799.99, 'delivered', '2024-01-18'),
            (4, 3, 9, 1, 39.99, 'delivered', '2024-01-20'),
            (5, 4, 4, 1, 249.99, 'shipped', '2024-02-01'),
            (6, 5, 7, 2, 119.98, 'delivered', '2024-02-05'),
            (7, 6, 14, 1, 149.99, 'processing', '2024-02-10'),
            (8, 7, 8, 1, 119.99, 'delivered', '2024-02-14'),
            (9, 8, 11, 1, 299.99, 'shipped', '2024-02-20'),
            (10, 9, 13, 2, 59.98, 'delivered', '2024-02-25'),
            (11, 10, 5, 3, 149.97, 'delivered', '2024-03-01'),
            (12, 11, 6, 5, 124.95, 'delivered', '2024-03-08'),
            (13, 12, 15, 1, 69.99, 'processing', '2024-03-10'),
            (14, 1, 10, 1, 34.99, 'delivered', '2024-03-15'),
            (15, 2, 12, 2, 89.98, 'shipped', '2024-03-20'),
            (16, 3, 4, 1, 249.99, 'delivered', '2024-03-22'),
            (17, 5, 1, 1, 1299.99, 'cancelled', '2024-03-25'),
            (18, 6, 2, 1, 89.99, 'delivered', '2024-04-01'),
            (19, 7, 3, 1, 799.99, 'processing', '2024-04-05'),
            (20, 8, 9, 2, 79.98, 'delivered', '2024-04-10'))",
    R"(CREATE TABLE employees (
                id INTEGER PRIMARY KEY,
                name TEXT NOT NULL,
                role TEXT NOT NULL,
                department TEXT NOT NULL,
                email TEXT UNIQUE NOT NULL,
                hire_date TEXT NOT NULL,
                salary REAL NOT NULL
            ))",
    R"(INSERT INTO employees (id, name, role, department, email, hire_date, salary) VALUES
            (1, 'Margaret Holloway', 'CEO', 'Executive', 'margaret@morvo-demo.test', '2018-03-01', 180000),
            (2, 'Nikolai Brandt', 'CTO', 'Engineering', 'nikolai@morvo-demo.test', '2018-05-15', 160000),
            (3, 'Olivia Serrano', 'Head of Sales', 'Sales', 'olivia@morvo-demo.test', '2019-01-10', 120000),
            (4, 'Pavel Novak', 'Senior Engineer', 'Engineering', 'pavel@morvo-demo.test', '2019-06-20', 110000),
            (5, 'Quinn Albright', 'UX Designer', 'Design', 'quinn@morvo-demo.test', '2020-02-14', 95000),
            (6, 'Rosa Valente', 'Product Manager', 'Product', 'rosa@morvo-demo.test', '2020-07-01', 105000),
            (7, 'Samuel Achebe', 'Backend Engineer', 'Engineering', 'samuel@morvo-demo.test', '2021-01-11', 90000),
            (8, 'Tara Lindqvist', 'Frontend Engineer', 'Engineering', 'tara@morvo-demo.test', '2021-03-22', 88000),
            (9, 'Umar Haddad', 'Data Analyst', 'Analytics', 'umar@morvo-demo.test', '2021-09-05', 85000),
            (10, 'Vera Kowalski', 'Marketing Lead', 'Marketing', 'vera@morvo-demo.test', '2022-02-28', 92000),
            (11, 'Wesley Okafor', 'DevOps Engineer', 'Engineering', 'wesley@morvo-demo.test', '2022-06-15', 100000),
            (12, 'Xenia Morozova', 'Security Engineer', 'Engineering', 'xenia@morvo-demo.test', '2023-01-09', 105000))",
    R"(CREATE VIEW sales_summary AS
            SELECT
                p.name AS product_name,
                c.name AS category,
                SUM(o.quantity) AS total_sold,
                ROUND(SUM(o.total_amount), 2) AS total_revenue
            FROM orders o
            JOIN products p ON o.product_id = p.id
            JOIN categories c ON p.category_id = c.id
            WHERE o.status != 'cancelled'
            GROUP BY p.id, p.name, c.name
            ORDER BY total_revenue DESC)",
};

}  // namespace

// Builds a fresh record on each call, so a caller may change its copy without affecting later
// calls. Fields not set here keep the values of a default-constructed ConnectionConfig.
ConnectionConfig demo_connection_config() {
  ConnectionConfig config;
  // The fixed kDemoConnectionId view is copied into an owned string, so the record does not depend
  // on the constant's storage.
  config.id = std::string(kDemoConnectionId);
  config.name = "Demo Database";
  // The database lives only in memory, so host and port below hold an empty string and 0, not an
  // address.
  config.db_type = "sqlite";
  config.host = "";
  config.port = 0;
  // "main" is the name SQLite gives to the primary database of every connection, and it is where
  // the statements below create their tables.
  config.database = "main";
  return config;
}

// Answers the pool only after all 11 statements succeed. If the pool cannot be made, the answer is
// its error text after the "Failed to create demo database: " prefix. If a statement fails,
// MORVO_CHECK answers that statement's error unchanged, and the later statements do not run.
Result<std::shared_ptr<SqlPool>> create_demo_database() {
  // The argument 5 bounds the pool to at most 5 connections on the one new in-memory database.
  auto created = create_memory_sqlite_pool(memory_pool_options(5));
  if (!created.ok()) return make_error("Failed to create demo database: " + created.error_text());
  // Moves the shared pointer out of the result, which is not read again.
  std::shared_ptr<SqlPool> pool = std::move(created).value();
  // Order matters: products references categories, orders references customers and products, and
  // sales_summary joins orders, products and categories. With these rows, the view leaves out
  // order 17, the only cancelled order. Laptop Pro 15 therefore shows total_sold 1 and
  // total_revenue 1299.99. Its top row is Smartphone X12 from orders 3 and 19: total_sold 2,
  // total_revenue 1599.98.
  for (const char* statement : kStatements) MORVO_CHECK(pool->execute(statement));
  // The shared pointer converts into a successful Result.
  return pool;
}

}  // namespace morvo

