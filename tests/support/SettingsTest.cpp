#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/FirstRun.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "support/StringFormat.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream input(path);
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

}  // namespace

TEST(Settings, TypedReadsTakeTheStoredValueAndTheDefaultOnlyForAbsentKeys) {
    TemporaryDirectory folder;
    Settings settings(folder / "settings.json");
    settings.setInteger("zero", 0);
    settings.setBool("no", false);
    settings.setString("twelve", "12");
    settings.setString("twelvePointFive", " 12.5x");
    settings.setString("word", "abc");
    settings.setDouble("half", 0.5);
    settings.setBool("yes", true);
    settings.setDouble("three", 3.0);
    settings.setInteger("large", 10000000000000000);

    struct Case {
        const char* key;
        bool boolean;
        int64_t integer;
        double real;
        std::string text;
    };
    // Defaults used for every read: true, 7, 7.5, "default".
    const Case cases[] = {
        {"absent", true, 7, 7.5, "default"},
        {"zero", false, 0, 0, "0"},
        {"no", false, 0, 0, "0"},
        {"twelve", true, 12, 12, "12"},
        {"twelvePointFive", true, 12, 12.5, " 12.5x"},
        {"word", false, 0, 0, "abc"},
        {"half", true, 0, 0.5, "0.5"},
        {"yes", true, 1, 1, "1"},
        // Whole numbers read as text without a fraction or an exponent.
        {"three", true, 3, 3, "3"},
        {"large", true, 10000000000000000, 1e16, "10000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(settings.boolForKey(c.key, true), c.boolean);
        EXPECT_EQ(settings.integerForKey(c.key, 7), c.integer);
        EXPECT_DOUBLE_EQ(settings.doubleForKey(c.key, 7.5), c.real);
        EXPECT_EQ(settings.stringForKey(c.key, "default"), c.text);
    }
}

// A boolean stored as text, as a hand-edited file may hold it: true when it begins,
// after blanks, with Y or T in either case or with a nonzero integer. The stored
// text decides whatever the default.
TEST(Settings, TextReadsAsABooleanByItsFirstLetterOrLeadingInteger) {
    const std::pair<const char*, bool> texts[] = {
        {"TRUE", true},   {"True", true},  {"T", true},       {"true", true},   {"t", true},
        {"YES", true},    {"Yes", true},   {"Y", true},       {"yes", true},    {"y", true},
        {"  TRUE", true}, {"\tYes", true}, {"1", true},       {"-1", true},     {"+2", true},
        {"007", true},    {"12abc", true}, {"FALSE", false},  {"false", false}, {"F", false},
        {"NO", false},    {"no", false},   {"N", false},      {"0", false},     {"00", false},
        {"", false},      {"   ", false},  {"x TRUE", false}, {"oui", false},   {"-", false},
    };
    TemporaryDirectory folder;
    Settings settings(folder / "settings.json");
    for (const auto& [text, truth] : texts) {
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        settings.setString("flag", text);
        EXPECT_EQ(settings.boolForKey("flag", false), truth);
        EXPECT_EQ(settings.boolForKey("flag", true), truth);
    }
}

// A number that guiding reads back must be one: what is stored as no finite
// number, in the file or in the store, reads as the default.
TEST(Settings, ADoubleThatIsNotFiniteReadsAsTheDefault) {
    TemporaryDirectory folder;
    const auto file = folder / "settings.json";
    std::ofstream(file) << R"({"nan": "nan", "inf": "-inf", "huge": "1e400", "big": 1e308,
                              "negativeZero": "-0", "word": "abc", "null": null})";
    Settings settings(file);
    settings.setDouble("storedNaN", std::numeric_limits<double>::quiet_NaN());
    settings.setDouble("storedInfinity", std::numeric_limits<double>::infinity());
    const std::pair<const char*, double> cases[] = {
        {"nan", 7.5},   {"inf", 7.5},       {"huge", 7.5},
        {"big", 1e308}, {"word", 0},        {"negativeZero", 0},
        {"null", 7.5},  {"storedNaN", 7.5}, {"storedInfinity", 7.5},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(settings.doubleForKey(key, 7.5), expected);
    }
    EXPECT_FALSE(std::signbit(settings.doubleForKey("negativeZero", 7.5)));
}

// A hand-edited file may hold any number. An integer read takes those that fit
// 64 bits, whole or truncated; a number beyond that range reads as 0 rather than
// as a value of the other sign. Texts saturate at the ends of the range.
TEST(Settings, IntegerReadsAtTheEdgesOfTheSixtyFourBitRange) {
    TemporaryDirectory folder;
    const auto file = folder / "settings.json";
    std::ofstream(file) << R"({
        "max": 9223372036854775807,
        "min": -9223372036854775808,
        "maxPlusOne": 9223372036854775808,
        "unsignedMax": 18446744073709551615,
        "twoTo63": 9.223372036854775808e18,
        "belowTwoTo63": 9.2233720368547748e18,
        "minusTwoTo63": -9.223372036854775808e18,
        "belowMinusTwoTo63": -9.223372036854777e18,
        "nine": 9.2e18,
        "huge": 1e300,
        "fraction": -2.9,
        "maxText": "9223372036854775807",
        "aboveMaxText": "9223372036854775808",
        "belowMinText": "-9223372036854775809"
    })";
    Settings settings(file);
    struct Case {
        const char* key;
        int64_t integer;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {"max", kMax},
        {"min", kMin},
        {"maxPlusOne", 0},
        {"unsignedMax", 0},
        {"twoTo63", 0},
        {"belowTwoTo63", 9223372036854774784},
        {"minusTwoTo63", kMin},
        {"belowMinusTwoTo63", 0},
        {"nine", 9200000000000000000},
        {"huge", 0},
        {"fraction", -2},
        {"maxText", kMax},
        {"aboveMaxText", kMax},
        {"belowMinText", kMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(settings.integerForKey(c.key, 7), c.integer);
    }
    // The other reads keep the number as it is.
    EXPECT_EQ(settings.stringForKey("maxPlusOne", ""), "9223372036854775808");
    EXPECT_EQ(settings.doubleForKey("maxPlusOne", 0), 9223372036854775808.0);
    EXPECT_TRUE(settings.boolForKey("unsignedMax", false));
    // Numbers JSON cannot hold read as 0 until they are written out as null.
    settings.setDouble("infinite", std::numeric_limits<double>::infinity());
    settings.setDouble("nan", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(settings.integerForKey("infinite", 7), 0);
    EXPECT_EQ(settings.integerForKey("nan", 7), 0);
}

TEST(Settings, ColoursAreStoredAsThreeNumbersAndMalformedTextGivesTheDefault) {
    TemporaryDirectory folder;
    Settings settings(folder / "settings.json");
    const Color fallback{0.1, 0.2, 0.3, 1};

    settings.setColor("orange", Color{1, 0.5, 0, 0.25});
    EXPECT_EQ(settings.stringForKey("orange", ""), "1.0 0.5 0.0");
    EXPECT_EQ(settings.colorForKey("orange", fallback), (Color{1, 0.5, 0, 1}));

    const std::pair<const char*, bool> texts[] = {
        {"0.25 0.5 0.75", true},
        {"0.25 0.5 0.75 0.9", true},
        {"0.25 x 0.75", false},
        {"0.25 0.5", false},
        {"0.25  0.5 0.75", false},
        {"0.25 0.5 0.75x", false},
        {"", false},
    };
    for (const auto& [text, valid] : texts) {
        SCOPED_TRACE(text);
        settings.setString("colour", text);
        const Color read = settings.colorForKey("colour", fallback);
        const Color expected = valid ? Color{0.25, 0.5, 0.75, 1} : fallback;
        EXPECT_EQ(read, expected);
    }
    EXPECT_EQ(settings.colorForKey("absent", fallback), fallback);
}

TEST(Settings, ValuesSurviveReloadAndRemoval) {
    TemporaryDirectory folder;
    {
        Settings settings(folder / "settings.json");
        settings.setString("camera", "CCD Simulator");
        settings.setInteger("lxPort", 4030);
        settings.setBool("gone", true);
        settings.removeObjectForKey("gone");
    }
    Settings reloaded(folder / "settings.json");
    EXPECT_EQ(reloaded.stringForKey("camera", ""), "CCD Simulator");
    EXPECT_EQ(reloaded.integerForKey("lxPort", 0), 4030);
    EXPECT_FALSE(reloaded.hasKey("gone"));
}

TEST(Settings, CorruptFileIsKeptAsideReportedAndTreatedAsEmpty) {
    // Broken JSON, and valid JSON that is not an object.
    for (const std::string content : {"{ \"broken\": ", "[\"broken\"]", "42", "null"}) {
        SCOPED_TRACE(content);
        TemporaryDirectory folder;
        const auto file = folder / "settings.json";
        std::ofstream(file) << content;
        LogCapture log;
        Settings settings(file);
        EXPECT_FALSE(settings.hasKey("broken"));
        EXPECT_TRUE(log.contains("unreadable"));
        EXPECT_EQ(readFile(folder / "settings.json.corrupt"), content);
        settings.setBool("fresh", true);
        EXPECT_TRUE(settings.boolForKey("fresh", false));
        EXPECT_EQ(readFile(folder / "settings.json.corrupt"), content);
    }
}

TEST(Settings, AWriteThatFailsPartWayLeavesThePreviousFile) {
    TemporaryDirectory folder;
    const auto file = folder / "settings.json";
    Settings(file).setString("camera", "CCD Simulator");
    const std::string before = readFile(file);

    // The child may not grow a file beyond 64 bytes, so its write of the store
    // stops part-way with an error.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Settings settings(file);
        settings.setString("bulk", std::string(4096, 'x'));
        ::_exit(settings.synchronize() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as done";
    EXPECT_EQ(readFile(file), before);
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.tmp"));
}

TEST(Settings, FolderComesFromTheEnvironmentWhereEmptyCountsAsUnset) {
    const char* const names[] = {"VELMOPILOT_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    struct Case {
        const char* own;  // nullptr: unset
        const char* xdg;
        const char* expected;
    };
    const Case cases[] = {
        {"/own", "/xdg", "/own"},
        {"", "/xdg", "/xdg/VelmoPilot"},
        {nullptr, "/xdg", "/xdg/VelmoPilot"},
        {"", "", "/home/.config/VelmoPilot"},
        {nullptr, nullptr, "/home/.config/VelmoPilot"},
    };
    const auto set = [](const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.own ? c.own : "unset") << ", " << (c.xdg ? c.xdg : "unset"));
        set("VELMOPILOT_CONFIG_DIR", c.own);
        set("XDG_CONFIG_HOME", c.xdg);
        set("HOME", "/home");
        EXPECT_EQ(settingsDirectory(), std::filesystem::path(c.expected));
    }
    for (size_t index = 0; index < saved.size(); ++index) {
        set(names[index], saved[index] ? saved[index]->c_str() : nullptr);
    }
}

// Files beyond the depth or size a settings file can have are set aside like
// malformed ones; re-serialising a deep one on every write would cost the square
// of its depth and, deep enough, overflow the stack.
TEST(Settings, OverDeepOrOversizedFilesAreTreatedAsCorrupt) {
    const auto nested = [](size_t depth) {
        return "{\"deep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"nested 200000 deep", nested(200000), "nested deeper than 16"},
        {"nested 17 deep", nested(16), "nested deeper than 16"},
        {"larger than 1 MiB", "{\"big\": \"" + std::string(1 << 20, 'x') + "\"}", "1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const auto file = folder / "settings.json";
        std::ofstream(file) << c.text;
        LogCapture log;
        Settings settings(file);
        EXPECT_FALSE(settings.hasKey("deep"));
        EXPECT_TRUE(log.contains(c.reason)) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_EQ(readFile(folder / "settings.json.corrupt"), c.text);
        settings.setBool("fresh", true);
        EXPECT_EQ(readFile(file), "{\n  \"fresh\": true\n}\n");
    }
    // Brackets inside strings do not nest; 15 levels inside the object are kept.
    TemporaryDirectory folder;
    const auto file = folder / "settings.json";
    const std::string kept =
        "{\"text\": \"[[[[[[[[[[[[[[[[[[[[\\\"[[[[\", \"deep\": " + std::string(15, '[') +
        std::string(15, ']') + "}";
    std::ofstream(file) << kept;
    LogCapture log;
    Settings settings(file);
    EXPECT_TRUE(settings.hasKey("deep"));
    EXPECT_EQ(settings.stringForKey("text", ""), "[[[[[[[[[[[[[[[[[[[[\"[[[[");
    EXPECT_TRUE(log.lines().empty());
}

TEST(Settings, ConcurrentWritersAndReadersKeepEveryKey) {
    TemporaryDirectory folder;
    Settings settings(folder / "settings.json");
    {
        std::vector<TestThread> threads;
        for (int thread = 0; thread < 4; ++thread) {
            threads.emplace_back([&settings, thread] {
                for (int index = 0; index < 25; ++index) {
                    const std::string key = stringPrintf("k%d_%d", thread, index);
                    settings.setInteger(key, index);
                    EXPECT_EQ(settings.integerForKey(key, -1), index);
                }
            });
        }
    }
    Settings reloaded(folder / "settings.json");
    for (int thread = 0; thread < 4; ++thread) {
        EXPECT_EQ(reloaded.integerForKey("k" + std::to_string(thread) + "_24", -1), 24);
    }
}

// A writer process is killed at arbitrary moments; the file it leaves must always
// parse and hold a complete generation of its content.
TEST(Settings, FileSurvivesACrashInTheMiddleOfAWrite) {
    TemporaryDirectory folder;
    const auto file = folder / "settings.json";
    const std::string bulk(20000, 'x');
    for (int round = 0; round < 12; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const UniqueDescriptor progress(pipeEnds[0]);
        UniqueDescriptor progressWriter(pipeEnds[1]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            // The parent never waits for the child: once the pipe is full, reports
            // are dropped and writing goes on.
            ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
            Settings settings(file);
            for (int generation = 1;; ++generation) {
                settings.setString("bulk", bulk + std::to_string(generation));
                settings.setInteger("generation", generation);
                // Each write is durable when its setter returns.
                const char written = 1;
                [[maybe_unused]] const ssize_t ignored = ::write(pipeEnds[1], &written, 1);
            }
        }
        progressWriter.reset();

        // Kill the child after a number of durable generations that varies by
        // round, so the kill lands at different points of a write.
        const int generationsBeforeKill = 1 + round % 4;
        int reported = 0;
        char buffer[64];
        while (reported < generationsBeforeKill) {
            const size_t wanted = std::min<size_t>(sizeof buffer, generationsBeforeKill - reported);
            const ssize_t count = ::read(progress.get(), buffer, wanted);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;  // the child died on its own
            }
            reported += static_cast<int>(count);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_EQ(reported, generationsBeforeKill) << "the writer ended early in round " << round;

        const auto parsed = nlohmann::json::parse(readFile(file), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "torn settings file in round " << round;
        ASSERT_TRUE(parsed.contains("bulk") && parsed.contains("generation")) << round;
        // Nothing reported durable is lost, and the two keys differ by at most the
        // one write that was under way.
        const int64_t generation = parsed["generation"].get<int64_t>();
        EXPECT_GE(generation, generationsBeforeKill) << round;
        const std::string stored = parsed["bulk"].get<std::string>();
        ASSERT_EQ(stored.substr(0, bulk.size()), bulk) << round;
        const int64_t bulkGeneration = std::stoll(stored.substr(bulk.size()));
        EXPECT_TRUE(bulkGeneration == generation || bulkGeneration == generation + 1)
            << "bulk " << bulkGeneration << ", generation " << generation;
    }
}

TEST(FirstRun, TrueOncePerVersion) {
    TestEnvironment environment;
    EXPECT_TRUE(initializeDefaults("1.0"));
    EXPECT_FALSE(initializeDefaults("1.0"));
    EXPECT_EQ(environment.settings().stringForKey("initialized_1.0", ""), "YES");
    EXPECT_TRUE(initializeDefaults("1.1"));
    EXPECT_FALSE(initializeDefaults("1.1"));
    EXPECT_FALSE(initializeDefaults(""));
    EXPECT_FALSE(environment.settings().hasKey("initialized_"));

    const auto names = localHostNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "localhost");
    // A server on this computer found on the local network resolves to its
    // ".local" name.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string local =
        std::string(host).ends_with(".local") ? host : std::string(host) + ".local";
    EXPECT_NE(std::find(names.begin(), names.end(), local), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), std::string(host)), names.end());
    EXPECT_FALSE(applicationVersion().empty());
}
