/*
 * Tests for plat::Configuration. It holds named parameters that register with it when they are
 * constructed, finds them by name regardless of case, and can reach into child configurations in a
 * tree. Each parameter stores texts at several priorities, and the highest one is in force. The
 * tests cover aliases that fan one name out to several parameters, and copies and comparisons
 * between configurations. They also cover command-line parsing with help callbacks, help and usage
 * text checked against golden files read from YARL_TEST_DATA, and the value log. Tests that use
 * the global configuration or the locale undo their changes, so later tests see it as before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qocore/base/loc/Localize.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/Utf8.h"
#include "testing/LogCapture.h"

namespace {

// Flag, Count and Name are built in that order, and the list comes out Name, Count, Flag: each
// parameter that is given a configuration joins the front of its list. findParam matches names
// regardless of case and answers nullptr for an unknown or null name.
TEST(ConfigurationTest, ParametersAreListedNewestFirstAndFoundIgnoringCase) {
  plat::Configuration conf("Test");
  plat::BoolParameter flag("Flag", "A switch", false, false, &conf);
  // The bounds 1 and 32 decide which texts the parameter accepts in the tests below.
  plat::IntParameter count("Count", "A number", 5, 1, 32, false, &conf);
  plat::StringParameter name("Name", "A text", "none", false, &conf);

  std::vector<std::string> names;
  for (plat::ConfigParameter* p = conf.firstParam(); p; p = p->getNext()) names.push_back(p->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Count", "Flag"}));

  EXPECT_EQ(conf.findParam("COUNT"), &count);
  EXPECT_EQ(conf.findParam("flag"), &flag);
  EXPECT_EQ(conf.findParam("Missing"), nullptr);
  EXPECT_EQ(conf.findParam(nullptr), nullptr);
}

TEST(ConfigurationTest, SetParamByNameParsesWithTheParameter) {
  plat::Configuration conf("Test");
  plat::IntParameter count("Count", "A number", 5, 1, 32, false, &conf);

  // The prefix makes "0x10" hexadecimal, so the value is 16. The third argument is the priority
  // the text is stored at.
  EXPECT_TRUE(conf.setParam("count", "0x10", 10));
  EXPECT_EQ(count.getValue(), 16);
  // 33 lies above the upper bound 32, so the parameter refuses it and the earlier 16 stays. An
  // unknown name is refused the same way.
  EXPECT_FALSE(conf.setParam("Count", "33", 10));
  EXPECT_FALSE(conf.setParam("Missing", "1", 10));
  EXPECT_EQ(count.getValue(), 16);
}

// Each call to global() returns the same instance, and hidden parameters declared elsewhere, such
// as _BadUtf8Assert, are registered there.
TEST(ConfigurationTest, GlobalHoldsParametersDeclaredWithoutAConfiguration) {
  plat::Configuration& global = plat::Configuration::global();
  EXPECT_EQ(&global, &plat::Configuration::global());
  EXPECT_STREQ(global.getName(), "Global");
  EXPECT_TRUE(global.logChanges());

  plat::ConfigParameter* assertSwitch = global.findParam("_badutf8assert");
  ASSERT_NE(assertSwitch, nullptr);
  EXPECT_STREQ(assertSwitch->getName(), "_BadUtf8Assert");
  EXPECT_STREQ(assertSwitch->typeName(), "bool");
  EXPECT_TRUE(assertSwitch->isHidden());
  // Priority 0 is the level of the default: in this process no higher value has been set.
  EXPECT_EQ(assertSwitch->getPriority(), 0);
  EXPECT_EQ(assertSwitch->getConfiguration(), &global);
}

// EXPECT_EXIT runs the block in a separate process, where constructing BadUtf8 must abort with the
// assertion text and the formatted message. If setParam refused the name, std::abort would still
// raise SIGABRT but without that text, so the pattern match would fail.
TEST(ConfigurationDeathTest, BadUtf8AssertMakesBadTextFatal) {
  // Only the child process turns the switch on.
  EXPECT_EXIT(
      {
        if (!plat::Configuration::global().setParam("_BadUtf8Assert", "true", 10)) std::abort();
        plat::BadUtf8 e("Bad UTF-8 string for %s", "Name");
      },
      testing::KilledBySignal(SIGABRT), "Assertion '0' failed at .*: Bad UTF-8 string for Name");
  // Back in the test process the switch is still off, so later tests keep bad UTF-8 non-fatal.
  EXPECT_FALSE(plat::badUtf8AssertEnabled());
}

// ---- groups, lookups and aliases ----

TEST(ConfigurationTreeTest, LookupsSearchOwnListThenChildrenDepthFirst) {
  // The tree is Root with children A and B, and A with child A1. "Shared" exists in A1 as an int
  // limited to 1..10 and in B as a string.
  plat::Configuration root("Root"), a("A"), b("B"), a1("A1");
  root.addChild(&a);
  root.addChild(&b);
  root.addChild(&a);  // already present: no second entry
  a.addChild(&a1);
  plat::IntParameter inA1("Shared", "int in A1", 1, 1, 10, false, &a1);
  plat::StringParameter inB("Shared", "text in B", "b", false, &b);
  plat::BoolParameter own("Own", "flag of the root", false, false, &root);

  // children() keeps the order of addition and holds A only once.
  EXPECT_EQ(root.children(), (std::vector<plat::Configuration*>{&a, &b}));
  // Descent is on unless false is passed. It reaches A1 through A before it tries B, so the int
  // wins, while false limits the search to Root's own list.
  EXPECT_EQ(root.findParam("shared"), &inA1);
  EXPECT_EQ(root.findParam("shared", false), nullptr);
  EXPECT_EQ(root.findParam("OWN", false), &own);

  // A child that refuses the text does not end the search.
  EXPECT_TRUE(root.setParam("Shared", "20", 10));
  // "20" is over A1's upper bound of 10, so A1 refuses it and the search goes on to B, whose
  // string takes it.
  EXPECT_STREQ(inB.getValue(), "20");
  EXPECT_EQ(inA1.getValue(), 1);
  // "5" fits A1's range, and setting stops at the first parameter that accepts, so B keeps "20".
  EXPECT_TRUE(root.setParam("SHARED", "5", 10));
  EXPECT_EQ(inA1.getValue(), 5);
  EXPECT_STREQ(inB.getValue(), "20");

  std::vector<std::string> walk;
  // With true, the iterator also walks the children. Its order puts B's parameter before A1's,
  // unlike findParam, and a configuration without parameters yields no step.
  for (plat::Configuration::ParamIterator it(root, true); it; it.next()) {
    walk.push_back(std::string(it.configuration()->getName()) + "." + it.param()->getName());
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"Root.Own", "B.Shared", "A1.Shared"}));  // A is empty

  // With A, and A1 under it, out of the tree, B's string is the first match.
  root.removeChild(&a);
  EXPECT_EQ(root.findParam("Shared"), &inB);
}

// The typed getters return references and throw plat::Exception for an unknown name. getBool
// instead returns the default it is given.
TEST(ConfigurationTreeTest, TypedLookupsThrowForMissingNames) {
  plat::Configuration conf("Typed");
  plat::BoolParameter flag("Flag", "a switch", true, false, &conf);
  plat::IntParameter count("Count", "a number", 5, 1, 32, false, &conf);

  EXPECT_EQ(&conf.getBoolParam("flag"), &flag);
  EXPECT_EQ(&conf.getIntParam("COUNT"), &count);
  EXPECT_TRUE(conf.getBool("Flag", false));
  EXPECT_FALSE(conf.getBool("Missing", false));
  EXPECT_TRUE(conf.getBool("Missing", true));
  try {
    conf.getStringParam("Missing");
    FAIL() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Parameter Missing not found");
  }
}

// Asking for a parameter under the wrong type does not throw: it aborts with an assertion that
// names the actual type.
TEST(ConfigurationTreeDeathTest, TypedLookupOfAnotherTypeAsserts) {
  plat::Configuration conf("Typed");
  plat::BoolParameter flag("Flag", "a switch", true, false, &conf);
  EXPECT_EXIT(conf.getIntParam("Flag"), testing::KilledBySignal(SIGABRT),
              "Assertion 'typed' failed at .*: parameter Flag is of type bool");
}

// The texts live in std::strings that are overwritten before the checks. The checks pass only if
// each add call keeps its own copies of the name, the description and the enum names.
TEST(ConfigurationTreeTest, AddedParametersOwnEveryText) {
  plat::Configuration conf("Made");
  {
    std::string name = "Mode", desc = "how to run", low = "Low", high = "High";
    const char* names[] = {low.c_str(), high.c_str(), nullptr};
    // The default "high" matches the enum name "High" regardless of case, and the value text uses
    // the table's spelling.
    conf.addEnum(name.c_str(), desc.c_str(), "high", names);
    name = "Path";
    // The true argument makes Path hidden. With the "noPolicy" argument, the test expects a later
    // setting at priority 30 to be refused.
    conf.addString(name.c_str(), desc.c_str(), "/tmp", true, "noPolicy");
    name = "Offset";
    conf.addS64(name.c_str(), desc.c_str(), -2);
    const unsigned char bytes[] = {0x0a, 0x0b};
    name = "Key";
    // A binary value is shown as two lower-case hex digits per byte: {0x0a, 0x0b} gives "0a0b".
    conf.addBinary(name.c_str(), desc.c_str(), 2, bytes);
    name = "Level";
    conf.addInt(name.c_str(), desc.c_str(), 3, 1, 9);
    name = "On";
    conf.addBool(name.c_str(), desc.c_str(), true);
    name = "overwritten";
    desc = "overwritten";
    low = high = "overwritten";
  }
  EXPECT_EQ(conf.getEnumParam("mode").getValueStr().c_str(), std::string("High"));
  EXPECT_TRUE(conf.setParam("Mode", "low", 10));
  EXPECT_STREQ(conf.getStringParam("Path").getValue(), "/tmp");
  EXPECT_TRUE(conf.getStringParam("Path").isHidden());
  EXPECT_FALSE(conf.setParam("Path", "/srv", 30));  // noPolicy
  EXPECT_EQ(conf.getS64Param("Offset").getValue(), -2);
  EXPECT_EQ(conf.getBinaryParam("Key").getValueStr().c_str(), std::string("0a0b"));
  EXPECT_EQ(conf.getIntParam("Level").getMax(), 9);
  EXPECT_TRUE(conf.getBool("On", false));
  EXPECT_STREQ(conf.findParam("Mode")->getDescription(), "how to run");

  std::vector<std::string> names;
  for (plat::ConfigParameter* p = conf.firstParam(); p; p = p->getNext()) names.push_back(p->getName());
  // Added parameters, like constructed ones, go to the front, so On, added last, comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"On", "Level", "Key", "Offset", "Path", "Mode"}));
}

TEST(ParameterAliasTest, TwoTargetsAreBothSetAndFailOnlyTogether) {
  plat::Configuration conf("Alias");
  plat::IntParameter width("Width", "across", 1, 1, 100, false, &conf);
  plat::IntParameter depth("Depth", "down", 1, 1, 10, false, &conf);
  // The alias names Width and Depth and leaves the third target slot empty. Setting it passes the
  // text on to each target.
  plat::ParameterAlias size("Size", "Width", "Depth", nullptr, &conf);
  EXPECT_EQ(size.getTargets().size(), 2u);

  struct Case {
    const char* text;
    bool accepted;
    int width, depth;
  } cases[] = {
      {"5", true, 5, 5},
      {"50", true, 50, 5},  // too deep: only the width takes it
      {"500", false, 50, 5},
  };
  // The rows run in order against the same parameters. The "500" row therefore starts from the 50
  // and 5 left before it: both targets refuse, the alias fails, and neither value changes.
  for (const Case& c : cases) {
    EXPECT_EQ(conf.setParam("size", c.text, 10), c.accepted) << c.text;
    EXPECT_EQ(width.getValue(), c.width) << c.text;
    EXPECT_EQ(depth.getValue(), c.depth) << c.text;
  }

  // The command-line forms reach the alias too.
  EXPECT_TRUE(conf.setFromArg("-SIZE=7", 10));
  EXPECT_EQ(width.getValue(), 7);
  EXPECT_EQ(depth.getValue(), 7);

  // Built from a parameter reference, the alias has one target, so Depth stays at 7.
  plat::ParameterAlias across("Across", width, &conf);
  EXPECT_TRUE(conf.setParam("across", "9", 10));
  EXPECT_EQ(width.getValue(), 9);
  EXPECT_EQ(depth.getValue(), 7);
}

// expand fills a CaseMap of names and texts to set, and its boolean result decides what setParam
// answers.
TEST(ParameterAliasTest, ExpansionMayRefuseOrSetNothing) {
  struct Refusing : plat::ParameterAlias {
    using ParameterAlias::ParameterAlias;
    bool expand(const char*, const char*, plat::CaseMap&) override { return false; }
  };
  struct Empty : plat::ParameterAlias {
    using ParameterAlias::ParameterAlias;
    bool expand(const char*, const char*, plat::CaseMap&) override { return true; }
  };
  plat::Configuration conf("Alias");
  plat::IntParameter width("Width", "across", 1, 1, 100, false, &conf);
  Refusing refusing("No", "Width", nullptr, nullptr, &conf);
  Empty empty("Nothing", "Width", nullptr, nullptr, &conf);
  // The false from expand reaches the caller.
  EXPECT_FALSE(conf.setParam("No", "3", 10));
  // A true expansion with an empty map counts as success, although Width stays at 1.
  EXPECT_TRUE(conf.setParam("Nothing", "3", 10));
  EXPECT_EQ(width.getValue(), 1);
  {
    plat::ParameterAlias gone("Gone", "Width", nullptr, nullptr, &conf);
    // The alias registers when it is constructed and leaves the list when it is destroyed at the
    // end of the block.
    EXPECT_EQ(conf.findAlias("gone"), &gone);
  }
  EXPECT_EQ(conf.findAlias("Gone"), nullptr);
}

// Expanding an alias of its own name would set the alias again without
// end: such an alias is refused when it registers, and the name reaches
// the parameter itself.
TEST(ParameterAliasTest, AnAliasNamingItselfIsRefused) {
  yarl_test::LogCapture capture("Configuration:capture:100");
  plat::Configuration conf("Alias");
  plat::IntParameter width("Width", "across", 1, 1, 100, false, &conf);
  // "width" matches the parameter Width regardless of case, so this alias names itself.
  plat::ParameterAlias same("width", width, &conf);
  // "SIZE" equals "Size" ignoring case, so this alias is refused even though its other target,
  // Depth, does not exist.
  plat::ParameterAlias among("Size", "Depth", "SIZE", nullptr, &conf);
  EXPECT_EQ(conf.findAlias("Width"), nullptr);
  EXPECT_EQ(conf.findAlias("Size"), nullptr);
  EXPECT_TRUE(conf.setParam("WIDTH", "3", 10));
  EXPECT_EQ(width.getValue(), 3);
  // With the alias not registered and no parameter called Size, nothing takes the name.
  EXPECT_FALSE(conf.setParam("size", "4", 10));
  std::vector<std::string> logged;
  for (const auto& r : capture.from("Configuration")) logged.push_back(r.text);
  EXPECT_EQ(logged, (std::vector<std::string>{"Alias width names itself as a target: not registered",
                                              "Alias Size names itself as a target: not registered"}));
}

// ---- copies and comparisons ----

class ConfigurationCopyTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so conf_ and child_ exist before the parameters that
  // register with them, and are destroyed after them.
  ConfigurationCopyTest() { conf_.addChild(&child_); }

  plat::Configuration conf_{"Orig", "plat_configuration_global_params"};
  plat::Configuration child_{"Child"};
  plat::BoolParameter flag_{"Flag", "a switch", false, false, &conf_};
  plat::IntParameter count_{"Count", "a number", 5, 1, 32, false, &conf_};
  plat::StringParameter name_{"Name", "a text", "none", false, &conf_};
  plat::StringParameter deep_{"Deep", "in the child", "d", false, &child_};
  // The fixture's alias gives Count a second name, which the copy tests reuse.
  plat::ParameterAlias alias_{"Number", "Count", nullptr, nullptr, &conf_};
};

TEST_F(ConfigurationCopyTest, CopyClonesValuesOrderAndAliases) {
  ASSERT_TRUE(conf_.setParam("Count", "7", 10));
  // Count now holds texts at 0, the default, and at 10 and 30. The one at 30, 9, is in force.
  ASSERT_TRUE(conf_.setParam("Count", "9", 30));
  // The copy takes the name, the title key, its own clones of the parameters in the same order,
  // and the aliases, but no children.
  plat::Configuration copy(conf_);
  EXPECT_STREQ(copy.getName(), "Orig");
  EXPECT_STREQ(copy.getTitleKey(), "plat_configuration_global_params");

  std::vector<std::string> names;
  for (plat::ConfigParameter* p = copy.firstParam(); p; p = p->getNext()) names.push_back(p->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Count", "Flag"}));
  EXPECT_TRUE(copy.children().empty());

  plat::IntParameter& count = copy.getIntParam("Count");
  EXPECT_NE(&count, &count_);
  // Every priority level is cloned, not just the value in force.
  EXPECT_EQ(count.getAllValues().size(), 3u);
  EXPECT_EQ(count.getValue(), 9);
  EXPECT_FALSE(copy.differsFrom(conf_));

  // The shared alias sets the copy's own parameter.
  EXPECT_TRUE(copy.setParam("Number", "3", 40));
  // The copied alias resolves to the copy's Count, now 3 at priority 40, while the original keeps
  // 9.
  EXPECT_EQ(count.getValue(), 3);
  EXPECT_EQ(count_.getValue(), 9);
}

TEST_F(ConfigurationCopyTest, DifferencesAreListedAndCopiedAcross) {
  plat::Configuration other("Other");
  plat::IntParameter count("Count", "a number", 5, 1, 32, false, &other);
  plat::StringParameter name("Name", "a text", "none", false, &other);
  plat::StringParameter deep("Deep", "elsewhere", "d", false, &other);
  plat::BoolParameter only("OnlyHere", "not in the original", true, false, &other);

  // Only names present on both sides are compared, and conf_ finds Deep in its child. The extra
  // OnlyHere and the missing Flag therefore make no difference.
  EXPECT_FALSE(conf_.differsFrom(other));
  EXPECT_EQ(std::string(conf_.listDifferences(other).c_str()), "");

  ASSERT_TRUE(count.setParam("12", 10));
  ASSERT_TRUE(deep.setParam("changed", 30));
  EXPECT_TRUE(conf_.differsFrom(other));
  // The differing names come back comma-separated, with no spaces.
  EXPECT_EQ(std::string(conf_.listDifferences(other).c_str()), "Count,Deep");

  // Each differing value is copied together with its priority, and the copy reaches Deep in
  // conf_'s child.
  conf_.copyDifferences(other);
  EXPECT_EQ(count_.getValue(), 12);
  EXPECT_TRUE(count_.hasValueAt(10));
  EXPECT_STREQ(deep_.getValue(), "changed");
  EXPECT_TRUE(deep_.hasValueAt(30));
  EXPECT_FALSE(conf_.differsFrom(other));
}

TEST_F(ConfigurationCopyTest, ValuesAtOnePriorityAndTheVisitorWalk) {
  ASSERT_TRUE(conf_.setParam("count", "7", 10));
  ASSERT_TRUE(conf_.setParam("Deep", "x", 10));
  ASSERT_TRUE(conf_.setParam("Name", "policy", 30));

  plat::CaseMap at10;
  // valuesAt collects, from the whole tree, the texts stored at exactly this priority, keyed
  // without regard to case. Name's text at 30 and the defaults are left out.
  conf_.valuesAt(10, at10);
  ASSERT_EQ(at10.size(), 2u);
  EXPECT_STREQ(at10.find("COUNT")->second.get(), "7");
  EXPECT_STREQ(at10.find("deep")->second.get(), "x");

  struct Collect : plat::Configuration::Visitor {
    void visitValue(plat::ConfigParameter& p, int priority, const char* text) override {
      seen.push_back(std::string(p.getName()) + "@" + std::to_string(priority) + "=" + text);
    }
    std::vector<std::string> seen;
  } collect;
  // visitValue is called once per stored text. Parameters come newest-first, each one's texts in
  // rising priority, the own list before the child's, and a bool default shows as "0".
  conf_.visit(collect);
  EXPECT_EQ(collect.seen, (std::vector<std::string>{"Name@0=none", "Name@30=policy", "Count@0=5", "Count@10=7",
                                                    "Flag@0=0", "Deep@0=d", "Deep@10=x"}));
}

// ---- the command line ----

class CommandLineArgsTest : public ::testing::Test {
 protected:
  // A static member, so it can be passed as the plain callback that parseArgs and parseCommandLine
  // take, or replaced by nullptr. It records the help mode and checks that it gets the
  // configuration being parsed; copies keep the name "Cmd".
  static void usage(int mode, plat::Configuration& conf) {
    usageModes().push_back(mode);
    EXPECT_STREQ(conf.getName(), "Cmd");
  }
  // The modes live in a function-local static because the static callback has no fixture instance.
  // The constructor empties the vector for each test.
  static std::vector<int>& usageModes() {
    static std::vector<int> modes;
    return modes;
  }
  CommandLineArgsTest() { usageModes().clear(); }

  plat::Configuration conf_{"Cmd"};
  plat::BoolParameter verbose_{"Verbose", "say more", false, false, &conf_};
  plat::IntParameter count_{"Count", "a number", 5, 1, 32, false, &conf_};
  plat::StringParameter target_{"Target", "where to", "none", false, &conf_};
};

// Each word goes to a fresh copy of conf_, so rows cannot affect each other. An accepted word must
// leave its value at priority 10, and a refused one must leave the copy equal to conf_.
TEST_F(CommandLineArgsTest, OneWordForms) {
  struct Case {
    const char* word;
    bool accepted;
    const char* param;
    const char* value;
  } cases[] = {
      {"target=*:stderr:100", true, "Target", "*:stderr:100"},
      {"Target=a=b", true, "Target", "a=b"},  // the first "=" splits
      {"-Target=x", true, "Target", "x"},
      {"--TARGET=y", true, "Target", "y"},
      {"Target=", true, "Target", ""},
      {"-Verbose", true, "Verbose", "1"},
      {"--verbose", true, "Verbose", "1"},
      {"-Verbose=off", true, "Verbose", "0"},
      {"Verbose", false, nullptr, nullptr},   // no "=" without a hyphen
      {"-Count", false, nullptr, nullptr},    // only a bool takes no value
      {"Count=33", false, nullptr, nullptr},  // refused by the parameter
      {"---Count=3", false, nullptr, nullptr},
      {"Missing=1", false, nullptr, nullptr},
      {"=1", false, nullptr, nullptr},
      {"-", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    plat::Configuration fresh(conf_);
    EXPECT_EQ(fresh.setFromArg(c.word, 10), c.accepted) << c.word;
    if (c.param) {
      plat::ConfigParameter* p = fresh.findParam(c.param);
      EXPECT_EQ(p->getPriority(), 10) << c.word;
      // A bare boolean switch stores "1", and "=off" stores "0".
      EXPECT_STREQ(p->getValueStr().get(), c.value) << c.word;
    } else {
      EXPECT_FALSE(fresh.differsFrom(conf_)) << c.word;
    }
  }
}

// parseArgs walks a null-terminated word list and moves the pointer as it goes. When every word is
// taken it returns true with the pointer on the terminator. Otherwise it returns false with the
// pointer on the first word not taken, and earlier words stay applied: "Count=3 bogus" stops at 1
// with Count 3. Words starting -psn_ are passed over, and a value after a name is taken even if it
// starts with a hyphen.
TEST_F(CommandLineArgsTest, WordSequences) {
  struct Case {
    std::vector<const char*> words;
    bool complete;
    size_t stop;  // index of the word not taken
    int count;
    const char* target;
    bool verbose;
  } cases[] = {
      {{"-Count", "7", "Target=t"}, true, 3, 7, "t", false},
      {{"--Count", "7"}, false, 0, 5, "none", false},  // the name would keep a hyphen
      {{"-psn_0_12345", "-Verbose", "-psn_1_2"}, true, 3, 5, "none", true},
      {{"Count=3", "bogus", "Count=4"}, false, 1, 3, "none", false},
      {{"-Count", "99", "-Verbose"}, false, 0, 5, "none", false},
      {{"-Verbose", "-Target", "-x"}, true, 3, 5, "-x", true},
      {{"-Target"}, false, 0, 5, "none", false},
      {{}, true, 0, 5, "none", false},
  };
  for (const Case& c : cases) {
    plat::Configuration fresh(conf_);
    std::vector<const char*> words = c.words;
    // The terminator is needed because no count is passed.
    words.push_back(nullptr);
    const char* const* at = words.data();
    EXPECT_EQ(fresh.parseArgs(at, nullptr), c.complete) << c.words.size();
    EXPECT_EQ(static_cast<size_t>(at - words.data()), c.complete ? c.words.size() : c.stop);
    EXPECT_EQ(fresh.getIntParam("Count").getValue(), c.count);
    EXPECT_STREQ(fresh.getStringParam("Target").getValue(), c.target);
    EXPECT_EQ(fresh.getBoolParam("Verbose").getValue(), c.verbose);
  }
  // No callback was given, so nothing was recorded.
  EXPECT_TRUE(usageModes().empty());
}

// A help word makes parseArgs call usage with a mode taken from the following word, ignoring case:
// "all" gives 1 and "XML" gives 2. Anything else, or no word at all, gives 0. parseArgs then
// returns false with the pointer on the help word, even after earlier settings.
TEST_F(CommandLineArgsTest, HelpWordsCallTheUsageCallbackWithTheirMode) {
  struct Case {
    std::vector<const char*> words;
    int mode;
  } cases[] = {
      {{"-h", "all"}, 1}, {{"/?", "XML"}, 2}, {{"-HELP"}, 0}, {{"--help", "more"}, 0}, {{"Count=3", "-h", "ALL"}, 1},
  };
  for (const Case& c : cases) {
    usageModes().clear();
    std::vector<const char*> words = c.words;
    words.push_back(nullptr);
    const char* const* at = words.data();
    EXPECT_FALSE(conf_.parseArgs(at, usage));
    EXPECT_TRUE(plat::Configuration::isHelpArg(*at));
    EXPECT_EQ(usageModes(), std::vector<int>{c.mode}) << c.words[0];
  }
  // The accepted forms are help with one or two hyphens in any case, -h and /?. A bare "help", -?,
  // three hyphens, /h and the empty word are refused.
  for (const char* word : {"-help", "--HELP", "-H", "/?"}) EXPECT_TRUE(plat::Configuration::isHelpArg(word));
  for (const char* word : {"help", "-?", "---help", "/h", ""}) EXPECT_FALSE(plat::Configuration::isHelpArg(word));
}

// Runs with English texts whatever the machine's language.
class EnglishLocale {
 public:
  // Priority 1000 places English above lower-priority Locale values, and updateLocales makes the
  // change take effect for localised texts.
  EnglishLocale() {
    plat::ConfigParameter* locale = plat::Configuration::global().findParam("Locale");
    if (locale) locale->setParam("en", kPriority);
    loc::Localize::instance().updateLocales();
  }
  // Only the value at 1000 is removed, so any lower value is in force again once the locales are
  // refreshed.
  ~EnglishLocale() {
    if (plat::ConfigParameter* locale = plat::Configuration::global().findParam("Locale")) {
      locale->unsetParam(kPriority);
    }
    loc::Localize::instance().updateLocales();
  }

 private:
  static constexpr int kPriority = 1000;
};

// parseCommandLine skips argv[0] and throws BadCmdLineArg naming the first word not taken. The
// hint to run with -help is added only when a usage callback is given.
TEST_F(CommandLineArgsTest, BadArgumentsThrowWithTheLocalisedText) {
  EnglishLocale english;
  struct Case {
    std::vector<const char*> argv;
    bool withUsage;
    const char* message;
  } cases[] = {
      {{"prog", "--Count", "7"}, true, "Bad argument '--Count'.  Run with -help for usage."},
      {{"prog", "Count=3", "--Count", "7"}, false, "Bad argument '--Count'."},
      {{"prog", "-h"}, false, "Bad argument '-h'."},  // help without a callback is a bad argument
      {{"prog", "-h", "all"}, true, "Bad argument '-h'.  Run with -help for usage."},
      {{"prog", "Count=99"}, true, "Bad argument 'Count=99'.  Run with -help for usage."},
      // A value that is not UTF-8 is a bad argument, in either form.
      {{"prog", "-Target=caf\xC3"}, true, "Bad argument '-Target=caf\xC3'.  Run with -help for usage."},
      {{"prog", "-Target", "caf\xC3"}, true, "Bad argument '-Target'.  Run with -help for usage."},
  };
  for (const Case& c : cases) {
    plat::Configuration fresh(conf_);
    std::vector<const char*> argv = c.argv;
    argv.push_back(nullptr);
    try {
      fresh.parseCommandLine(argv.data(), c.withUsage ? usage : nullptr);
      // Reaching this line means the row did not throw.
      ADD_FAILURE() << c.message;
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.typeName(), "BadCmdLineArg");
      EXPECT_STREQ(e.str(), c.message);
    }
  }
  // Only the "-h all" row reached the callback, with mode 1, and parseCommandLine still threw
  // afterwards.
  EXPECT_EQ(usageModes(), std::vector<int>{1});
  // Every row worked on a copy, so the fixture's Target is untouched.
  EXPECT_STREQ(target_.getValue(), "none");

  // A line that is fully taken returns normally and sets conf_ itself.
  const char* good[] = {"prog", "-Count", "8", "-Verbose", nullptr};
  conf_.parseCommandLine(good, usage);
  EXPECT_EQ(count_.getValue(), 8);
  EXPECT_TRUE(verbose_.getValue());
}

// ---- help and the value log ----

std::string readText(const std::string& path) {
  // Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, which
  // the callers assert against.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The golden files lie in the folder that ctest names in YARL_TEST_DATA,
// wherever the test runs.
std::string dataPath(const char* name) {
  const char* dir = std::getenv("YARL_TEST_DATA");
  if (!dir || !*dir) {
    ADD_FAILURE() << "YARL_TEST_DATA is not set; run through ctest or set it to the tests' data folder";
    // After the failure is recorded, the bare name lets the caller go on.
    return name;
  }
  return std::string(dir) + "/" + name;
}

class ConfigurationHelpTest : public ::testing::Test {
 protected:
  // The child adds its own section to the help. Quality's value of "medium" at 10 is what the help
  // must show.
  ConfigurationHelpTest() {
    conf_.addChild(&child_);
    // The help shows the value in force, not the default.
    EXPECT_TRUE(quality_.setParam("medium", 10));
  }

  // open_memstream collects printHelp's output in a malloc'd buffer. buf and size are final only
  // after fclose, and the buffer is freed once copied.
  std::string help(bool all, bool showDefaults, int width = 79) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    conf_.printHelp(all, showDefaults, out, width, 14);
    std::fclose(out);
    std::string text(buf, size);
    std::free(buf);
    return text;
  }

  static constexpr const char* kQualities[] = {"Low", "Medium", "High", nullptr};
  static constexpr unsigned char kKey[] = {0x01, 0x02};

  // english_ is declared first, so it is built before the configurations and parameters and
  // destroyed after them. The help texts are English, and the Locale is restored last.
  EnglishLocale english_;
  plat::Configuration conf_{"Demo"};
  plat::Configuration child_{"Extras", "plat_configuration_global_params"};
  plat::BoolParameter verbose_{"Verbose", "Write more about what is going on.", false, false, &conf_};
  plat::IntParameter port_{"port",
                           "The TCP port on which the service listens for incoming connections from viewers "
                           "and from the other peers of the same group.",
                           5900,
                           1,
                           65535,
                           false,
                           &conf_};
  plat::StringParameter banner_{"Banner", "Text shown at the top of every session window.",
                                "a-rather-long-default-that-cannot-follow-the-description", false, &conf_};
  plat::EnumParameter quality_{"Quality", "Picture quality.", "High", kQualities, false, &conf_};
  plat::BoolParameter tuning_{"Tuning", "An internal tuning switch.", true, true, &conf_};
  plat::BinaryParameter key_{"Key", "Secret key material.", 2, kKey, false, &conf_};
  plat::BoolParameter internal_{"_Internal", "Never listed.", false, false, &conf_};
  // The description comes from a localisation key rather than literal text, and this parameter
  // lives in the child.
  plat::S64Parameter offset_{"Offset", plat::LocDesc{"plat_param_log_keep_days"}, 16, false, &child_};
};

TEST_F(ConfigurationHelpTest, HelpMatchesTheGoldenTextAtWidth79) {
  struct Case {
    bool all;
    const char* golden;
  } cases[] = {{false, "ConfigurationHelp.txt"}, {true, "ConfigurationHelpAll.txt"}};
  for (const Case& c : cases) {
    std::string expected = readText(dataPath(c.golden));
    ASSERT_FALSE(expected.empty()) << c.golden;
    // Both listings, with defaults shown, must match the golden files byte for byte.
    EXPECT_EQ(help(c.all, true), expected) << c.golden;
  }
}

TEST_F(ConfigurationHelpTest, WithoutDefaultsEachEntryIsTheWrappedDescription) {
  // The entries are sorted ignoring case, and Tuning, Key and _Internal are absent. At width 50, "
  // port           - The TCP port on which the" is 44 characters and " service" would make it 52,
  // so the text wraps. Continuation lines start at column 19, under the description.
  std::string text = help(false, false, 50);
  EXPECT_EQ(text,
            "Demo Parameters:\n"
            "  Banner         - Text shown at the top of every\n"
            "                   session window.\n"
            "  port           - The TCP port on which the\n"
            "                   service listens for incoming\n"
            "                   connections from viewers and\n"
            "                   from the other peers of the\n"
            "                   same group.\n"
            "  Quality        - Picture quality.\n"
            "  Verbose        - Write more about what is going\n"
            "                   on.\n"
            "Global parameters:\n"
            "  Offset         - Keep log files for X days.\n");
}

TEST_F(ConfigurationHelpTest, UsageGoesToStandardOutputAfterTheFormsOfTheCommandLine) {
  struct Case {
    bool all;
    bool listsLogs;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    // Standard output goes to a temporary file for the call.
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    // Pending output is flushed before the switch. The saved descriptor restores the real stdout,
    // and the second flush pushes printUsage's text into the file first.
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(fileno(capture), STDOUT_FILENO), 0);
    conf_.printUsage(c.all, true);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // After the writes the position is at the end, so ftell gives the captured length.
    std::string text(static_cast<size_t>(std::ftell(capture)), '\0');
    std::rewind(capture);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), capture), text.size());
    std::fclose(capture);

    std::string heading =
        "Parameters can be turned on with -<param> or off with -<param>=0\n"
        "Values can be specified as -<param> <value>\n"
        "Other valid forms are <param>=<value> -<param>=<value> --<param>=<value>\n"
        "Names are case-insensitive.  Valid parameters are listed below.\n\n";
    // usageHeading lacks the blank line that printUsage puts after it.
    EXPECT_EQ(plat::Configuration::usageHeading().c_str() + std::string("\n\n"), heading);
    std::string golden = readText(dataPath(c.all ? "ConfigurationHelpAll.txt" : "ConfigurationHelp.txt"));
    // The output must begin with the heading followed by exactly the golden help. Only the "all"
    // form adds the log names and destinations after that.
    ASSERT_EQ(text.substr(0, heading.size() + golden.size()), heading + golden) << c.all;
    std::string rest = text.substr(heading.size() + golden.size());
    if (c.listsLogs) {
      EXPECT_EQ(rest.rfind("\nLog names:\n  ", 0), 0u) << rest;
      EXPECT_NE(rest.find("Configuration"), std::string::npos) << rest;
      EXPECT_NE(rest.find("\nLog destinations:\n"), std::string::npos) << rest;
    } else {
      EXPECT_EQ(rest, "");
    }
  }
}

TEST(ConfigurationLogTest, LogAllListsValuesByPriorityThenName) {
  plat::Configuration conf("Logged"), child("Nested");
  conf.addChild(&child);
  const unsigned char secret[] = {0xde, 0xad};
  plat::StringParameter atDefault("Plain", "d", "p", false, &conf);
  plat::StringParameter pref("bPref", "d", "x", false, &conf);
  plat::StringParameter shadowed("Shadowed", "d", "x", false, &conf);
  plat::StringParameter policy("Policy", "d", "x", false, &conf);
  plat::StringParameter other("Other", "d", "x", false, &conf);
  plat::StringParameter hidden("_Hidden", "d", "x", false, &conf);
  plat::BinaryParameter key("aKey", "d", 0, nullptr, false, &conf);
  plat::IntParameter nested("Nested", "d", 1, 1, 9, false, &child);
  ASSERT_TRUE(pref.setParam("p10", 10));
  ASSERT_TRUE(shadowed.setParam("s10", 10));
  ASSERT_TRUE(shadowed.setParam("s30", 30));
  ASSERT_TRUE(policy.setParam("p40", 40));
  ASSERT_TRUE(other.setParam("o20", 20));
  ASSERT_TRUE(hidden.setParam("h10", 10));
  ASSERT_TRUE(key.setValue(2, secret, 10));
  ASSERT_TRUE(nested.setParam("3", 10));

  {
    yarl_test::LogCapture capture("Configuration:capture:110");
    // One record per listed parameter. Set values are logged at level 30, by falling priority and
    // then by name ignoring case (aKey, bPref, Nested at 10). The label follows the priority, and
    // a 30 that shadows a 10 says so. Binary values print as <binary>, the default at level 100,
    // and _Hidden not at all.
    conf.logAll();
    EXPECT_EQ(capture.from("Configuration"), (std::vector<yarl_test::LogRecord>{
                                                 {"Configuration", 30, "Policy=p40 (Policy)"},
                                                 {"Configuration", 30, "Shadowed=s30 (Policy overriding preference)"},
                                                 {"Configuration", 30, "Other=o20 (Priority 20)"},
                                                 {"Configuration", 30, "aKey=<binary> (Preference)"},
                                                 {"Configuration", 30, "bPref=p10 (Preference)"},
                                                 {"Configuration", 30, "Nested=3 (Preference)"},
                                                 {"Configuration", 100, "Plain=p (Default)"},
                                             }));
  }
  {
    // Defaults are logged only when the source passes debug level.
    yarl_test::LogCapture capture("Configuration:capture:30");
    conf.logAll();
    // The six level-30 records remain, and the default is dropped.
    EXPECT_EQ(capture.from("Configuration").size(), 6u);
  }
}

}  // namespace
