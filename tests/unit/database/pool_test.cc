#include "database/pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/fiber.h"
#include "util/worker_pool.h"

namespace database {
namespace {

using namespace std::chrono_literals;

// The server comes from ABSENSI_DB_*; each run works in a database of its
// own, dropped at the end.
class PoolTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* host = std::getenv("ABSENSI_DB_HOST");
    const char* port = std::getenv("ABSENSI_DB_PORT");
    const char* user = std::getenv("ABSENSI_DB_USER");
    const char* pass = std::getenv("ABSENSI_DB_PASS");
    if (!host || !port || !user) return;
    server_ = new ConnectOptions{user, pass ? pass : "", host, port, ""};
    database_ = "infra_pool_test_" + std::to_string(getpid());
    auto admin = Pool::Open(*server_);
    ASSERT_TRUE(admin.ok()) << admin.error().message;
    admin_ = std::move(admin).value().release();
    auto created = admin_->Exec("CREATE DATABASE " + database_);
    ASSERT_TRUE(created.ok()) << created.error().message;
  }

  static void TearDownTestSuite() {
    if (admin_ != nullptr) {
      (void)admin_->Exec("DROP DATABASE IF EXISTS " + database_);
    }
    delete admin_;
    delete server_;
    admin_ = nullptr;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) {
      GTEST_SKIP() << "ABSENSI_DB_HOST, ABSENSI_DB_PORT and ABSENSI_DB_USER "
                      "are not set: no database to test against";
    }
  }

  static std::unique_ptr<Pool> OpenPool(PoolLimits limits = {}) {
    ConnectOptions options = *server_;
    options.database = database_;
    auto pool = Pool::Open(options, limits);
    EXPECT_TRUE(pool.ok()) << pool.error().message;
    return std::move(pool).value();
  }

  static void MustExec(Pool& pool, const std::string& sql) {
    auto done = pool.Exec(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message;
  }

  static int64_t Count(Pool& pool, const std::string& table) {
    auto rows = pool.Query("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(rows.ok()) << rows.error().message;
    int64_t n = -1;
    EXPECT_TRUE(Scan(*rows, &n).ok());
    return n;
  }

  static int64_t ConnectionId(Pool& pool) {
    auto rows = pool.Query("SELECT CONNECTION_ID()");
    EXPECT_TRUE(rows.ok()) << rows.error().message;
    int64_t id = 0;
    EXPECT_TRUE(Scan(*rows, &id).ok());
    return id;
  }

  // Kills a connection from another one and waits until the server has
  // closed it.
  static void Kill(int64_t id) {
    auto killed = admin_->Exec("KILL CONNECTION " + std::to_string(id));
    ASSERT_TRUE(killed.ok()) << killed.error().message;
    for (int i = 0; i < 1000; ++i) {
      auto rows = admin_->Query(
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
          {id});
      ASSERT_TRUE(rows.ok());
      int64_t left = 0;
      ASSERT_TRUE(Scan(*rows, &left).ok());
      if (left == 0) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "connection " << id << " still there";
  }

  static ConnectOptions* server_;
  static Pool* admin_;
  static std::string database_;
};

// Runs callers the two ways the pool's waits work: as fibers of one I/O
// thread, or each on a thread of its own.
class Callers {
 public:
  explicit Callers(bool fibers) {
    if (!fibers) return;
    io_ = std::make_unique<boost::asio::io_context>(1);
    guard_.emplace(io_->get_executor());
    io_thread_ = std::thread([this] {
      util::fiber::ThreadContext context(*io_);
      io_->run();
    });
  }

  ~Callers() {
    Wait();
    // Their connections may still be bound to the I/O thread's reactor.
    pools_.clear();
    guard_.reset();
    if (io_thread_.joinable()) io_thread_.join();
  }

  // A pool for the callers, kept until they have ended.
  Pool& Own(std::unique_ptr<Pool> pool) {
    pools_.push_back(std::move(pool));
    return *pools_.back();
  }

  // Returns once every caller started so far has ended.
  void Wait() {
    for (std::future<void>& ended : ended_) {
      if (ended.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "a caller hangs";
        std::abort();  // a parked fiber would outlive its io_context
      }
    }
  }

  // Starts `bodies` in order; on fibers each runs until its first wait
  // before the next one starts or the fibers' thread does anything else.
  void Start(std::vector<std::function<void()>> bodies) {
    std::vector<std::function<void()>> runs;
    for (std::function<void()>& body : bodies) {
      auto ended = std::make_shared<std::promise<void>>();
      ended_.push_back(ended->get_future());
      runs.push_back([body = std::move(body), ended] {
        body();
        ended->set_value();
      });
    }
    if (io_ == nullptr) {
      for (std::function<void()>& run : runs) std::thread(run).detach();
      return;
    }
    boost::asio::post(*io_, [this, runs = std::move(runs)] {
      for (const std::function<void()>& run : runs) {
        util::fiber::Start(blocking_, run);
      }
    });
  }
  void Start(std::function<void()> body) {
    std::vector<std::function<void()>> bodies;
    bodies.push_back(std::move(body));
    Start(std::move(bodies));
  }

 private:
  util::WorkerPool blocking_{1};
  std::unique_ptr<boost::asio::io_context> io_;
  std::optional<
      boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      guard_;
  std::thread io_thread_;
  std::vector<std::future<void>> ended_;
  std::vector<std::unique_ptr<Pool>> pools_;
};

ConnectOptions* PoolTest::server_ = nullptr;
Pool* PoolTest::admin_ = nullptr;
std::string PoolTest::database_;

TEST_F(PoolTest, ExecAndQueryReadEveryColumnAsText) {
  auto pool = OpenPool();
  MustExec(*pool,
           "CREATE TABLE cells (id INT PRIMARY KEY, name VARCHAR(100), "
           "at DATETIME, real_value DOUBLE, money DECIMAL(10,2), "
           "note TEXT, big BIGINT UNSIGNED)");
  const std::string long_text(5000, 'x');
  auto inserted = pool->Exec(
      "INSERT INTO cells VALUES (?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?)",
      {"1", "K\xc3\xa9tut \"q\"", "2024-03-07 08:05:09", "12.5", "-6.20",
       long_text, "18446744073709551615", int64_t{2}, nullptr, nullptr, 0.1,
       3.0, "", nullptr});
  ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  EXPECT_EQ(*inserted, 2u);

  auto rows = pool->Query("SELECT * FROM cells ORDER BY id");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ(rows->columns(),
            (std::vector<std::string>{"id", "name", "at", "real_value", "money",
                                      "note", "big"}));
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0],
            (Rows::Row{"1", "K\xc3\xa9tut \"q\"", "2024-03-07 08:05:09", "12.5",
                       "-6.20", long_text, "18446744073709551615"}));
  EXPECT_EQ((*rows)[1], (Rows::Row{"2", std::nullopt, std::nullopt, "0.1",
                                   "3.00", "", std::nullopt}));

  auto changed =
      pool->Exec("UPDATE cells SET name = ? WHERE id > ?", {"same", "0"});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 2u);
  // Rows already holding the value do not count as changed.
  changed = pool->Exec("UPDATE cells SET name = ? WHERE id > ?", {"same", "0"});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 0u);

  auto empty = pool->Query("SELECT id FROM cells WHERE id = ?", {"404"});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(ScanFirstRow(*empty, {}).error().message,
            "sql: no rows in result set");
}

TEST_F(PoolTest, ScanReportsNullsAndBadNumbersByColumn) {
  auto pool = OpenPool();
  auto rows = pool->Query(
      "SELECT 'K001' AS M_StaffNIP, NULL AS M_StaffNoHp, 100 AS max_d, "
      "'12.5' AS text_d, 150.25e0 AS real_d, NULL AS null_d");
  ASSERT_TRUE(rows.ok()) << rows.error().message;

  std::string nip, text;
  std::optional<std::string> phone = "stale";
  int64_t max = 0;
  double real = 0;
  std::optional<double> maybe = 1.0;
  ASSERT_TRUE(Scan(*rows, &nip, &phone, &max, &text, &real, &maybe).ok());
  EXPECT_EQ(nip, "K001");
  EXPECT_EQ(phone, std::nullopt);
  EXPECT_EQ(max, 100);
  EXPECT_EQ(text, "12.5");
  EXPECT_EQ(real, 150.25);
  EXPECT_EQ(maybe, std::nullopt);

  std::optional<int64_t> opt_int;
  int64_t whole = 0;
  const struct {
    util::Status status;
    std::string message;
  } cases[] = {
      {Scan(*rows, &nip, &text, &max, &text, &real, &maybe),
       "sql: Scan error on column index 1, name \"M_StaffNoHp\": converting "
       "NULL to string is unsupported"},
      {Scan(*rows, &nip, &phone, &max, &text, &real, &whole),
       "sql: Scan error on column index 5, name \"null_d\": converting NULL "
       "to int64 is unsupported"},
      {Scan(*rows, &nip, &phone, &max, &text, &real, &real),
       "sql: Scan error on column index 5, name \"null_d\": converting NULL "
       "to float64 is unsupported"},
      {Scan(*rows, &nip, &phone, &max, &whole, &real, &maybe),
       "sql: Scan error on column index 3, name \"text_d\": converting "
       "driver.Value type []uint8 (\"12.5\") to a int64: invalid syntax"},
      {Scan(*rows, &nip, &phone, &max, &text, &opt_int, &maybe),
       "sql: Scan error on column index 4, name \"real_d\": converting "
       "driver.Value type float64 (\"150.25\") to a int64: invalid syntax"},
      {Scan(*rows, &real, &phone, &max, &text, &real, &maybe),
       "sql: Scan error on column index 0, name \"M_StaffNIP\": converting "
       "driver.Value type []uint8 (\"K001\") to a float64: invalid syntax"},
      {Scan(*rows, &nip),
       "sql: expected 6 destination arguments in Scan, not 1"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.message;
    EXPECT_EQ(c.status.error().message, c.message);
  }
}

TEST_F(PoolTest, ErrorsReadAsTheServerReportsThem) {
  auto pool = OpenPool();
  MustExec(*pool, "CREATE TABLE uniq (id INT PRIMARY KEY)");
  MustExec(*pool, "INSERT INTO uniq VALUES (1)");
  const struct {
    std::string sql;
    std::vector<Param> params;
    std::string message;
  } cases[] = {
      {"SELECT * FROM missing_table",
       {},
       "Error 1146 (42S02): Table '" + database_ +
           ".missing_table' doesn't exist"},
      {"SELEKT 1",
       {},
       "Error 1064 (42000): You have an error in your SQL syntax; check the "
       "manual that corresponds to your MariaDB server version for the right "
       "syntax to use near 'SELEKT 1' at line 1"},
      {"INSERT INTO uniq VALUES (?)",
       {"1"},
       "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'"},
      {"SELECT ? + ?", {"1"}, "sql: expected 2 arguments, got 1"},
  };
  for (const auto& c : cases) {
    auto result = pool->Exec(c.sql, c.params);
    ASSERT_FALSE(result.ok()) << c.sql;
    EXPECT_EQ(result.error().message, c.message);
  }
  // Statement errors leave the connection usable.
  EXPECT_EQ(Count(*pool, "uniq"), 1);
  EXPECT_EQ(pool->stats().discarded, 0u);
}

TEST_F(PoolTest, ConnectFailuresCarryTheServerMessage) {
  ConnectOptions wrong_password = *server_;
  wrong_password.password = "not-the-password";
  auto pool = Pool::Open(wrong_password);
  ASSERT_TRUE(pool.ok());
  util::Status ping = (*pool)->Ping();
  ASSERT_FALSE(ping.ok());
  EXPECT_EQ(ping.error().message.rfind("Error 1045 (28000): Access denied", 0),
            0u)
      << ping.error().message;

  ConnectOptions no_database = *server_;
  no_database.database = "no_such_database_here";
  pool = Pool::Open(no_database);
  ASSERT_TRUE(pool.ok());
  ping = (*pool)->Ping();
  ASSERT_FALSE(ping.ok());
  EXPECT_EQ(ping.error().message,
            "Error 1049 (42000): Unknown database 'no_such_database_here'");

  for (const char* port : {"", "abc", "0", "65536", "33 06"}) {
    ConnectOptions bad_port = *server_;
    bad_port.port = port;
    EXPECT_FALSE(Pool::Open(bad_port).ok()) << port;
  }
}

TEST_F(PoolTest, PreparesAStatementOncePerConnection) {
  auto pool = OpenPool(PoolLimits{1, 1});
  auto prepares = [&] {
    auto rows = pool->Query("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    EXPECT_TRUE(rows.ok()) << rows.error().message;
    std::string name;
    int64_t count = 0;
    EXPECT_TRUE(Scan(*rows, &name, &count).ok());
    return count;
  };
  const std::string sql = "SELECT ? + 1";
  ASSERT_TRUE(pool->Query(sql, {"1"}).ok());
  int64_t before = prepares();
  for (int i = 0; i < 20; ++i) {
    auto rows = pool->Query(sql, {std::to_string(i)});
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ((*rows)[0][0], std::to_string(i + 1));
  }
  EXPECT_EQ(prepares(), before);
  EXPECT_EQ(pool->stats().opened, 1u);
}

TEST_F(PoolTest, ManyThreadsShareABoundedPool) {
  auto pool = OpenPool(PoolLimits{4, 2});
  MustExec(*pool, "CREATE TABLE hits (thread INT, n INT)");
  constexpr int kThreads = 16;
  constexpr int kStatements = 40;
  std::atomic<int> failures{0};
  std::atomic<int> most_open{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStatements; ++i) {
        auto done = pool->Exec("INSERT INTO hits VALUES (?, ?)",
                               {std::to_string(t), std::to_string(i)});
        auto rows = pool->Query("SELECT COUNT(*) FROM hits WHERE thread = ?",
                                {std::to_string(t)});
        int64_t seen = 0;
        if (!done.ok() || !rows.ok() || !Scan(*rows, &seen).ok() ||
            seen != i + 1) {
          ++failures;
        }
        int open = pool->stats().open;
        int expected = most_open.load();
        while (open > expected &&
               !most_open.compare_exchange_weak(expected, open)) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Count(*pool, "hits"), kThreads * kStatements);
  EXPECT_LE(most_open, 4);
  EXPECT_LE(pool->stats().idle, 2);
}

TEST_F(PoolTest, AConnectionOneThreadGaveBackServesTheOthers) {
  // One connection in all: each thread in turn must get the one that the
  // previous thread gave back, wherever that thread keeps it.
  auto pool = OpenPool(PoolLimits{1, 1});
  for (int round = 0; round < 4; ++round) {
    auto answer = std::async(std::launch::async, [&] {
      return pool->Query("SELECT ?", {std::to_string(round)});
    });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto rows = answer.get();
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ((*rows)[0][0], std::to_string(round));
  }
  auto here = pool->Query("SELECT 1");
  ASSERT_TRUE(here.ok()) << here.error().message;
  Pool::Stats stats = pool->stats();
  EXPECT_EQ(stats.opened, 1u);
  EXPECT_EQ(stats.idle, 1);
}

TEST_F(PoolTest, KilledIdleConnectionIsReplacedWithoutRepeatingAStatement) {
  auto pool = OpenPool(PoolLimits{1, 1});
  MustExec(*pool, "CREATE TABLE once (id INT AUTO_INCREMENT PRIMARY KEY)");
  int64_t first = ConnectionId(*pool);
  Kill(first);

  auto inserted = pool->Exec("INSERT INTO once VALUES ()");
  ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  EXPECT_EQ(Count(*pool, "once"), 1);
  EXPECT_NE(ConnectionId(*pool), first);
  EXPECT_EQ(pool->stats().discarded, 1u);

  // An idle time-out closes the connection the same way.
  MustExec(*pool, "SET SESSION wait_timeout = 1");
  std::this_thread::sleep_for(2500ms);
  inserted = pool->Exec("INSERT INTO once VALUES ()");
  ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  EXPECT_EQ(Count(*pool, "once"), 2);
}

TEST_F(PoolTest, StatementCutOffMidwayFailsAndIsNotRepeated) {
  auto pool = OpenPool(PoolLimits{2, 2});
  // Not transactional: the call's row stays even though it is cut off, so a
  // repeated call would show as a second row.
  MustExec(*pool,
           "CREATE TABLE calls (id INT AUTO_INCREMENT PRIMARY KEY) "
           "ENGINE=MyISAM");
  MustExec(*pool,
           "CREATE FUNCTION record_and_wait() RETURNS INT MODIFIES SQL DATA "
           "BEGIN INSERT INTO calls VALUES (); RETURN SLEEP(20); END");
  std::atomic<int64_t> id{0};
  std::thread caller([&] {
    auto rows = pool->Query("SELECT CONNECTION_ID(), record_and_wait()");
    EXPECT_FALSE(rows.ok());
  });
  // The call is under way once it sleeps (its row is written by then; the
  // table itself stays locked until the statement ends).
  for (int i = 0; i < 1000 && id == 0; ++i) {
    auto rows = admin_->Query(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = ? AND "
        "STATE = 'User sleep'",
        {"SELECT CONNECTION_ID(), record_and_wait()"});
    ASSERT_TRUE(rows.ok());
    if (!rows->empty()) {
      id = std::stoll(*(*rows)[0][0]);
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_NE(id, 0);
  Kill(id);
  caller.join();
  EXPECT_EQ(Count(*pool, "calls"), 1);
  EXPECT_EQ(pool->stats().discarded, 1u);
}

TEST_F(PoolTest, AConnectionGivenBackGoesToTheLongestWaitingCaller) {
  // One connection. Caller A holds it, its statement stopped in the server
  // by a lock that `gate` holds; B waits for it. When A's statement ends,
  // A's caller at once runs another (C), before B has had a chance to run:
  // the connection must still serve B first. Given back broken, it is B
  // that opens the one in its place.
  struct Case {
    const char* name;
    bool fibers;
    bool broken;
  };
  int round = 0;
  for (const Case& c :
       {Case{"fibers", true, false}, Case{"fibers, broken", true, true},
        Case{"threads", false, false}, Case{"threads, broken", false, true}}) {
    SCOPED_TRACE(c.name);
    // Declared first: what the callers use must outlive them, even when an
    // assertion below ends the test early.
    const std::string lock = database_ + "_gate_" + std::to_string(++round);
    const std::string held = "SELECT GET_LOCK('" + lock + "', 60)";
    Callers callers(c.fibers);
    Pool& pool = callers.Own(OpenPool(PoolLimits{1, 1}));
    auto gate = OpenPool(PoolLimits{1, 1});
    MustExec(pool, "DROP TABLE IF EXISTS turns");
    MustExec(pool,
             "CREATE TABLE turns (id INT AUTO_INCREMENT PRIMARY KEY, "
             "who CHAR(1))");
    auto locked = gate->Query("SELECT GET_LOCK(?, 0)", {lock});
    ASSERT_TRUE(locked.ok()) << locked.error().message;
    ASSERT_EQ((*locked)[0][0], "1");
    callers.Start([&] {
      EXPECT_EQ(pool.Query(held).ok(), !c.broken);
      auto done = pool.Exec("INSERT INTO turns (who) VALUES ('C')");
      EXPECT_TRUE(done.ok()) << done.error().message;
    });
    int64_t a = 0;
    for (int i = 0; i < 1000 && a == 0; ++i) {
      auto rows = admin_->Query(
          "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = ? AND "
          "STATE = 'User lock'",
          {held});
      ASSERT_TRUE(rows.ok()) << rows.error().message;
      if (rows->empty()) {
        std::this_thread::sleep_for(10ms);
      } else {
        a = std::stoll(*(*rows)[0][0]);
      }
    }
    ASSERT_NE(a, 0) << "A never got to the lock";
    callers.Start([&] {
      auto done = pool.Exec("INSERT INTO turns (who) VALUES ('B')");
      EXPECT_TRUE(done.ok()) << done.error().message;
    });
    for (int i = 0; i < 1000 && pool.stats().waiting == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(pool.stats().waiting, 1) << "B never waited";
    if (c.broken) {
      Kill(a);
    } else {
      ASSERT_TRUE(gate->Query("SELECT RELEASE_LOCK(?)", {lock}).ok());
    }
    callers.Wait();
    auto order = pool.Query(
        "SELECT GROUP_CONCAT(who ORDER BY id SEPARATOR '') "
        "FROM turns");
    ASSERT_TRUE(order.ok()) << order.error().message;
    EXPECT_EQ((*order)[0][0], "BC");
    Pool::Stats stats = pool.stats();
    EXPECT_EQ(stats.opened, c.broken ? 2u : 1u);
    EXPECT_EQ(stats.discarded, c.broken ? 1u : 0u);
    EXPECT_EQ(stats.waiting, 0);
  }
}

TEST_F(PoolTest, AConnectionStaysOnItsThreadUnlessAWaitElsewhereIsFarLonger) {
  // One connection, fibers on two I/O threads. A, on thread one, holds it
  // in the server behind `gate`'s lock; B waits on thread two, then C on
  // thread one. A's connection goes to C, of A's own thread, unless B has
  // by then waited more than four times as long as C.
  struct Case {
    const char* name;
    std::chrono::milliseconds b_ahead;  // between B's wait and C's
    std::chrono::milliseconds c_waits;  // between C's wait and the lock's end
    const char* order;
  };
  int round = 0;
  for (const Case& c : {Case{"B has waited about as long", 0ms, 600ms, "CB"},
                        Case{"B has waited far longer", 1500ms, 0ms, "BC"}}) {
    SCOPED_TRACE(c.name);
    const std::string lock = database_ + "_home_" + std::to_string(++round);
    const std::string held = "SELECT GET_LOCK('" + lock + "', 60)";
    Callers one(/*fibers=*/true);
    Callers two(/*fibers=*/true);
    Pool& pool = two.Own(OpenPool(PoolLimits{1, 1}));
    auto gate = OpenPool(PoolLimits{1, 1});
    MustExec(pool, "DROP TABLE IF EXISTS turns");
    MustExec(pool,
             "CREATE TABLE turns (id INT AUTO_INCREMENT PRIMARY KEY, "
             "who CHAR(1))");
    auto locked = gate->Query("SELECT GET_LOCK(?, 0)", {lock});
    ASSERT_TRUE(locked.ok()) << locked.error().message;
    ASSERT_EQ((*locked)[0][0], "1");
    auto waiting = [&](int callers) {
      for (int i = 0; i < 1000 && pool.stats().waiting < callers; ++i) {
        std::this_thread::sleep_for(5ms);
      }
      return pool.stats().waiting == callers;
    };
    auto insert = [&pool](const char* who) {
      return [&pool, who] {
        auto done = pool.Exec("INSERT INTO turns (who) VALUES (?)", {who});
        EXPECT_TRUE(done.ok()) << done.error().message;
      };
    };
    one.Start([&] { EXPECT_TRUE(pool.Query(held).ok()); });
    int64_t a = 0;
    for (int i = 0; i < 1000 && a == 0; ++i) {
      auto rows = admin_->Query(
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = ? "
          "AND STATE = 'User lock'",
          {held});
      ASSERT_TRUE(rows.ok()) << rows.error().message;
      ASSERT_TRUE(Scan(*rows, &a).ok());
      if (a == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(a, 0) << "A never got to the lock";
    two.Start(insert("B"));
    ASSERT_TRUE(waiting(1)) << "B never waited";
    std::this_thread::sleep_for(c.b_ahead);
    one.Start(insert("C"));
    ASSERT_TRUE(waiting(2)) << "C never waited";
    std::this_thread::sleep_for(c.c_waits);
    ASSERT_TRUE(gate->Query("SELECT RELEASE_LOCK(?)", {lock}).ok());
    one.Wait();
    two.Wait();
    auto order = pool.Query(
        "SELECT GROUP_CONCAT(who ORDER BY id SEPARATOR '') FROM turns");
    ASSERT_TRUE(order.ok()) << order.error().message;
    EXPECT_EQ((*order)[0][0], std::string(c.order));
    EXPECT_EQ(pool.stats().opened, 1u);
  }
}

TEST_F(PoolTest, AFailedOpenLeavesItsPlaceToTheNextWaiter) {
  // One connection at most, and none can be opened: B waits while A tries,
  // then tries in the place A gave up; neither is left waiting.
  ConnectOptions options = *server_;
  options.password += "-wrong";
  auto opened = Pool::Open(options, PoolLimits{1, 1});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  std::string errors[2];
  Callers callers(/*fibers=*/true);
  Pool& pool = callers.Own(std::move(opened).value());
  {
    std::vector<std::function<void()>> bodies;
    for (std::string& error : errors) {
      bodies.push_back([&pool, &error] {
        auto rows = pool.Query("SELECT 1");
        error = rows.ok() ? "" : rows.error().message;
      });
    }
    callers.Start(std::move(bodies));
    callers.Wait();
  }
  for (const std::string& error : errors) {
    EXPECT_NE(error.find("Error 1045 (28000): Access denied"),
              std::string::npos)
        << error;
  }
  Pool::Stats stats = pool.stats();
  EXPECT_EQ(stats.open, 0);
  EXPECT_EQ(stats.waiting, 0);
  EXPECT_EQ(stats.opened, 0u);
}

}  // namespace
}  // namespace database
