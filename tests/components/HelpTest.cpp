// HELP: every component lists the command words it answers with their access levels, and
// gives the form and an example of one. The listing is checked against the interpreter
// itself on every type of component of the demo configuration (the product's tree and the
// framework's), so that the two cannot drift apart.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "components/DCComponent.h"
#include "components/DCConfigurableComponent.h"
#include "configuration/KeyLocation.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "logging/LogGenerator.h"
#include "platform/Strings.h"
#include "product/ZedazuvoFactory.h"
#include "remote/TelnetDaemon.h"
#include "remote/Watchdog.h"
#include "support/ApplicationTeardown.h"
#include "support/ConfigurationRoot.h"
#include "support/DemoConfiguration.h"
#include "support/TelnetLineClient.h"

namespace {

using Application::ComponentRef;
using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::DCComponent;
using Application::DCConfigurableComponent;

constexpr std::uint32_t kConsole = DCComponent::kConsoleLevel;
constexpr const char* kUnknownCommand = "ERROR: unknown command ";
constexpr const char* kRefusal = "ERROR: this command can only be issued by ";

bool beginsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

std::vector<std::string> linesOf(const std::string& reply) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = reply.find("\r\n"); end != std::string::npos;
       end = reply.find("\r\n", from)) {
    lines.push_back(reply.substr(from, end - from));
    from = end + 2;
  }
  EXPECT_EQ(reply.size(), from) << "a reply that does not end with a line end: " << reply;
  return lines;
}

struct Listed {
  std::string word;
  std::uint32_t level = 0;
};

// The lines of a HELP listing: word#level#description.
std::vector<Listed> listing(const std::string& reply) {
  std::vector<Listed> listed;
  for (const std::string& line : linesOf(reply)) {
    const std::size_t first = line.find('#');
    const std::size_t second = line.find('#', first + 1);
    if (first == std::string::npos || second == std::string::npos ||
        line.find('#', second + 1) != std::string::npos) {
      ADD_FAILURE() << "not word#level#description: " << line;
      continue;
    }
    listed.push_back({line.substr(0, first),
                      static_cast<std::uint32_t>(std::stoul(line.substr(first + 1)))});
  }
  return listed;
}

// The value of the "KEY: " line of a HELP <word> reply; empty when there is none.
std::string field(const std::string& reply, const std::string& key) {
  for (const std::string& line : linesOf(reply)) {
    if (beginsWith(line, key + ": ")) return line.substr(key.size() + 2);
  }
  return {};
}

// Checks every word the component's HELP lists against the component itself. ask sends
// one line to the component at a level. A word that needs a level is tried with its
// example one level below it, which must be refused for want of exactly that level (so
// nothing runs); a word open to everyone is tried bare at level 0, which must be
// answered, not refused.
void checkListedWords(const std::string& where,
                      const std::function<std::string(const std::string&, std::uint32_t)>& ask) {
  SCOPED_TRACE(where);
  const std::vector<Listed> listed = listing(ask("HELP", 0));
  std::set<std::string> words;
  for (const Listed& entry : listed) {
    SCOPED_TRACE(entry.word);
    EXPECT_TRUE(words.insert(entry.word).second) << "listed twice";
    EXPECT_TRUE(entry.level == 0 || entry.level == DCComponent::kOperatorLevel ||
                entry.level == DCComponent::kAdministratorLevel ||
                entry.level == DCComponent::kInstallerLevel);
    const std::string help = ask("HELP " + entry.word, 0);
    const std::string example = field(help, "EXAMPLE");
    EXPECT_TRUE(beginsWith(field(help, "FORM"), entry.word)) << help;
    EXPECT_EQ(std::to_string(entry.level), field(help, "LEVEL")) << help;
    EXPECT_FALSE(field(help, "DESCRIPTION").empty()) << help;
    ASSERT_TRUE(beginsWith(Tessam::toUpper(example), entry.word)) << help;
    if (entry.level > 0) {
      // Refused for want of exactly the level listed.
      const std::string reply = ask(example, entry.level - 1);
      EXPECT_EQ(std::string(kRefusal) + (entry.level == DCComponent::kOperatorLevel ? "operator"
                                         : entry.level == DCComponent::kAdministratorLevel
                                             ? "administrator"
                                             : "installer"),
                reply)
          << example;
    } else {
      const std::string reply = ask(entry.word, 0);
      EXPECT_FALSE(beginsWith(reply, kUnknownCommand)) << reply;
      EXPECT_FALSE(beginsWith(reply, kRefusal)) << reply;
    }
  }
  EXPECT_EQ(1u, words.count("HELP"));
  EXPECT_EQ(1u, words.count("NAME"));
}

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override { support::copyDemoConfiguration(KELVARA_SOURCE_DIR, root_.path()); }
  void TearDown() override { support::destroyApplication(application_); }

  void start(DCApplicationFactory& factory) {
    support::destroyApplication(application_);
    application_ = factory.createApplication();
    application_->initialize();
    application_->postInitializationSemaphore();
  }

  // The reply, or the text of what escaped the command (as the console shows it).
  std::string ask(const std::string& line, std::uint32_t level = kConsole) {
    try {
      return application_->processInput(line, level, "HELP TEST");
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // The type name and the path ("A:B:", "" for the root) of the first component of each
  // class, the default components included. Classes of one type name may differ in their
  // words (a product's application, a reboot task), so they are told apart by class.
  using Found = std::map<std::type_index, std::pair<std::string, std::string>>;
  static void collect(const DCComponent& component, const std::string& path, Found& byClass) {
    byClass.emplace(std::type_index(typeid(component)), std::make_pair(component.type(), path));
    const auto* configurable = dynamic_cast<const DCConfigurableComponent*>(&component);
    if (configurable != nullptr && configurable->hasDefaultComponent()) {
      const DCConfigurableComponent& defaults = *configurable->defaultComponent();
      collect(defaults, path + defaults.name() + ":", byClass);
    }
    for (const ComponentRef& child : component.pinnedComponents()) {
      collect(*child, path + child->name() + ":", byClass);
    }
  }

  support::ConfigurationRoot root_;
  Zedazuvo::ZedazuvoFactory product_;
  DCApplicationFactory framework_;
  DCApplication* application_ = nullptr;
};

TEST_F(HelpTest, EveryListedWordIsAnsweredAtItsLevelByEveryComponentType) {
  std::set<std::string> types;
  std::set<std::type_index> classes;
  for (DCApplicationFactory* factory : {static_cast<DCApplicationFactory*>(&product_), &framework_}) {
    start(*factory);
    Found byClass;
    collect(*application_, "", byClass);
    for (const auto& [found, typeAndPath] : byClass) {
      const auto& [type, path] = typeAndPath;
      classes.insert(found);
      types.insert(type);
      checkListedWords(type + " at '" + path + "'",
                       [&, path = path](const std::string& line, std::uint32_t level) {
                         return ask(path + line, level);
                       });
    }
  }
  // The walk met the components that have words of their own.
  for (const char* type : {"DCApplication", "DCThread", "ErrorManager", "StatisticsManager",
                           "DCStatistics", "SecuritySystem", "FileMover", "DCTask"}) {
    EXPECT_EQ(1u, types.count(type)) << type;
  }
  EXPECT_LE(20u, classes.size());

  // The record-file generator is no part of either tree.
  root_.write("RECORDS", "GENERATOR",
              {{"TASK PRIORITY", "0"},
               {"THREAD NAME", "NULL"},
               {"OPERATIONAL", "YES"},
               {"FILE PREFIX", "REC"},
               {"LOG DIRECTORY", root_.file("records/log")},
               {"ARCHIVE DIRECTORY", root_.file("records/archive")},
               {"PURGE AGE", "0"}});
  Application::LogGenerator generator(Application::KeyLocation("RECORDS", "GENERATOR", ""),
                                      nullptr, "GENERATOR");
  generator.initialize();
  checkListedWords("LogGenerator", [&](const std::string& line, std::uint32_t level) {
    try {
      return generator.processInput(line, level, "HELP TEST");
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  });
}

TEST_F(HelpTest, RootAndWorkerListTheirOwnWordsAndTheirBases) {
  start(product_);
  const std::string root = ask("HELP", 0);
  const std::string worker = ask("THREAD MANAGER:MAIN:HELP", 0);
  EXPECT_EQ(worker, ask("thread manager:main:help"));
  // The words and levels, each line word#level#description with a line end.
  const auto has = [](const std::string& reply, const std::string& start) {
    return reply.find("\r\n" + start) != std::string::npos || beginsWith(reply, start);
  };
  EXPECT_TRUE(beginsWith(root, "NAME#0#")) << root;
  EXPECT_TRUE(beginsWith(worker, "NAME#0#")) << worker;
  struct Case {
    const char* line;
    bool atRoot;
    bool atWorker;
  };
  const Case cases[] = {
      {"COMPONENTS#10#", true, true},      {"PARAMETERS#10#", true, true},
      {"MODIFY#10#", true, true},          {"CHECK#10#", true, true},
      {"RENAME#10#", true, true},          {"GET RECORDS#0#", true, true},
      {"HELP#0#", true, true},             {"PRODUCT VERSION#0#", true, false},
      {"VERSIONS#0#", true, false},        {"DIRS#10#", true, false},
      {"FILES#10#", true, false},          {"TASKS#10#", false, true},
      {"SUSPEND#20#", false, true},        {"RESUME#20#", false, true},
      {"REMOVE TASK#20#", false, true},    {"REMOVE ALL TASKS#20#", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.atRoot, has(root, c.line)) << root;
    EXPECT_EQ(c.atWorker, has(worker, c.line)) << worker;
  }
  // Over telnet the same line gives the same text (the security system lets level 0 in).
  support::TelnetLineClient client(application_->telnetDaemon().listeningPort());
  std::string greeting;
  ASSERT_TRUE(client.connect(greeting)) << greeting;
  const remote_test::Watchdog watchdog(client.tcp());
  std::string reply;
  ASSERT_TRUE(client.ask("THREAD MANAGER:MAIN:HELP", reply));
  EXPECT_EQ(worker, reply);
}

TEST_F(HelpTest, OneWordGivesItsFormAndExample) {
  start(product_);
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"ERROR MANAGER:STATISTICS:HELP ADD STATISTICS",
       "FORM: ADD STATISTICS <name>\r\nEXAMPLE: ADD STATISTICS WEEKLY\r\nLEVEL: 20\r\n"
       "DESCRIPTION: creates and registers statistics of that name (DEFAULT gives their "
       "settings)\r\n"},
      // Any case, and any blanks between the parts of the word.
      {"thread manager:main:help  remove \t task",
       "FORM: REMOVE TASK <full task name>\r\nEXAMPLE: REMOVE TASK ZEDAZUVO MANAGER:HOURLY "
       "RESTART\r\nLEVEL: 20\r\nDESCRIPTION: detaches a task from this worker (it stays in the "
       "tree; an automatic one goes)\r\n"},
      {"LOG FILE:HELP MODIFY",
       "FORM: MODIFY <NAME>=<value>\r\nEXAMPLE: MODIFY MAX SLEEP TIME=1000\r\nLEVEL: 10\r\n"
       "DESCRIPTION: changes and stores a parameter (DEFAULT: back to its default); one that "
       "PARAMETERS shows read-only needs level 20 or 30\r\n"},
      {"SECURITY SYSTEM:HELP LOGIN",
       "FORM: LOGIN <user> <password> <remark>\r\nEXAMPLE: LOGIN operator secret desk-3\r\n"
       "LEVEL: 0\r\nDESCRIPTION: opens a session: key:<key> level:<level>; send later lines "
       "as _session:<key> <line>\r\n"},
      // The words of another component, and words that are no command.
      {"HELP TASKS", "ERROR: no command word TASKS at this component"},
      {"HELP FROBNICATE", "ERROR: no command word FROBNICATE at this component"},
      {"HELP ADD", "ERROR: no command word ADD at this component"},
      // GET of the statistics is tried before the base's table words: it hides them.
      {"ERROR MANAGER:STATISTICS:HOURLY:HELP GET TABLES",
       "ERROR: no command word GET TABLES at this component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, ask(c.line, 0));
  }
}

}  // namespace
