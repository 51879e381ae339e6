/*
 * Exercises the mui element tree through the test backend: naming and lookup by dotted path,
 * observer notification and how it behaves when observers or the sender change during a pass, flag
 * and style propagation between elements and their peers, and the assertions that abort on misuse.
 * MuTreeTest builds one small dialog tree per test. Each test drives that tree only through public
 * element calls and reads the results back from the elements, their backend peers or a shared log.
 * Notifications run synchronously, so each log is complete when notifyObservers returns.
 * MuSingleTest checks the one-child container on its own, using a child type that counts its
 * destructions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuElement.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/ScopedObservation.h"
#include "qocore/uilibs/mui/tests/MuTestSupport.h"
#include "testing/ui/MuTestBackend.h"

namespace {

using mui_test::Recorder;
using testing::ElementsAre;
using testing::HasSubstr;
using yarl_test::MuTestBackend;
using yarl_test::MuTestPeer;

// Maps a null CharArray to "<null>" so that a path that does not exist can be compared with
// EXPECT_EQ like any other string.
std::string str(const plat::CharArray& text) { return text ? text.get() : "<null>"; }

// dlg > (unnamed layout) > page > (unnamed layout) > ok, and page > name.
class MuTreeTest : public mui_test::MuTest {
 protected:
  // Each create takes its parent, so parents are built first; outer and inner get no id, and that
  // is what makes them drop out of paths.
  MuTreeTest() {
    outer = mui::MuLayout::create(dialog.get(), nullptr, mui::MuLayout::kVertical);
    page = mui::MuLayout::create(outer, "page", mui::MuLayout::kVertical);
    inner = mui::MuLayout::create(page, nullptr, mui::MuLayout::kHorizontal);
    ok = MuTestBackend::element(inner, "ok", {}, "OK");
    name = MuTestBackend::element(page, "name");
  }

  // It has an initialiser and is declared before the raw pointers, so the dialog already exists
  // when the constructor body passes dialog.get() as the root parent.
  std::unique_ptr<mui::MuDialog> dialog = makeDialog("dlg");
  mui::MuLayout* outer;
  mui::MuLayout* page;
  mui::MuLayout* inner;
  mui::MuElement* ok;
  mui::MuElement* name;
};

// inner has no id, so its path is that of its nearest named ancestor, "page"; outer has no named
// ancestor below the dialog, so its path is null, and the dialog's own id appears only in
// fullPath.
TEST_F(MuTreeTest, PathsSkipUnnamedElementsAndTheDialog) {
  EXPECT_EQ(str(mui::MuElement::path(ok)), "page.ok");
  EXPECT_EQ(str(mui::MuElement::fullPath(ok)), "dlg.page.ok");
  EXPECT_EQ(str(mui::MuElement::path(name)), "page.name");
  EXPECT_EQ(str(mui::MuElement::path(inner)), "page");
  EXPECT_EQ(str(mui::MuElement::path(outer)), "<null>");
  EXPECT_EQ(str(mui::MuElement::path(dialog.get())), "<null>");
  EXPECT_EQ(str(mui::MuElement::fullPath(dialog.get())), "dlg");
  EXPECT_EQ(mui::MuElement::getRoot(ok), dialog.get());
}

TEST_F(MuTreeTest, FindElementResolvesThroughUnnamedContainers) {
  struct Case {
    const char* path;
    mui::MuElement* expected;
  };
  // A null path returns the element itself, and empty components from leading or doubled dots are
  // skipped. A trailing dot still finds nothing, and a name matches only whole, as "pag" shows.
  // "ok" fails from the dialog because a component looks past unnamed containers only, not past
  // the named page.
  const Case cases[] = {
      {nullptr, dialog.get()},
      {"page", page},
      {"page.ok", ok},
      {"..page.ok", ok},
      {"page..ok", ok},
      {"page.name", name},
      {"ok", nullptr},  // only under page
      {"", nullptr},    // an empty component names no named child
      {"page.missing", nullptr},
      {"page.ok.more", nullptr},
      {"pag", nullptr},
      {"page.ok.", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "<null>");
    EXPECT_EQ(dialog->findElement(c.path), c.expected);
  }
  // Lookup can start from any element: from page, "ok" is reached through the unnamed inner, and
  // from ok a null path returns ok.
  EXPECT_EQ(page->findElement("ok"), ok);
  EXPECT_EQ(ok->findElement(nullptr), ok);
}

// One call reaches ok's observer and then each ancestor's, innermost first, and every one receives
// ok as the sender rather than the element it is attached to. In each entry the middle part is the
// sender's id and the last is the event code, 1 for clicked.
TEST_F(MuTreeTest, EventsBubbleToEveryAncestorWithTheOriginatingElement) {
  std::vector<std::string> log;
  Recorder atOk(log, "ok"), atInner(log, "inner"), atPage(log, "page"), atDialog(log, "dialog");
  ok->addObserver(&atOk);
  inner->addObserver(&atInner);
  page->addObserver(&atPage);
  dialog->addObserver(&atDialog);
  ok->notifyObservers(ok, mui::kEventClicked);
  EXPECT_THAT(log, ElementsAre("ok:ok:1", "inner:ok:1", "page:ok:1", "dialog:ok:1"));
}

// In the first pass a runs, removes c and adds d, then b runs, and neither c registration nor d is
// reached.
TEST_F(MuTreeTest, ObserversChangedDuringANotification) {
  std::vector<std::string> log;
  Recorder a(log, "a"), b(log, "b"), c(log, "c"), d(log, "d");
  ok->addObserver(&a);
  ok->addObserver(&b);
  ok->addObserver(&c);
  ok->addObserver(&c);  // twice: called twice
  // a removes c and adds d: c is not called in this pass, d not until the
  // next one.
  a.action = [&] {
    // Passing false drops c entirely: c was registered twice, yet after two new registrations the
    // next pass logs c only twice.
    ok->addObserver(&c, false);
    ok->addObserver(&d);
  };
  ok->notifyObservers(ok, mui::kEventChanged);
  EXPECT_THAT(log, ElementsAre("a:ok:0", "b:ok:0"));

  log.clear();
  a.action = nullptr;
  // New registrations go to the end, after d, which the previous pass appended.
  ok->addObserver(&c);
  ok->addObserver(&c);
  ok->notifyObservers(ok, mui::kEventChanged);
  EXPECT_THAT(log, ElementsAre("a:ok:0", "b:ok:0", "d:ok:0", "c:ok:0", "c:ok:0"));

  // A removal inside a nested notification reaches the outer one too.
  log.clear();
  // b clears its own action before notifying again, so the nested clicked pass runs b without
  // recursing once more.
  b.action = [&] {
    b.action = nullptr;
    ok->notifyObservers(ok, mui::kEventClicked);
  };
  // The size check keeps a from acting in the outer pass; in the nested pass three entries already
  // exist, and a drops d. d is then skipped both for the rest of the nested pass and when the
  // outer changed pass resumes after b.
  a.action = [&] {
    if (log.size() > 2) ok->addObserverNoexcept(&d);
  };
  ok->notifyObservers(ok, mui::kEventChanged);
  EXPECT_THAT(log, ElementsAre("a:ok:0", "b:ok:0", "a:ok:1", "b:ok:1", "c:ok:1", "c:ok:1", "c:ok:0", "c:ok:0"));
}

// first destroys ok itself, and the pass stops there: neither second nor the ancestor page is
// called, and childCount 0 shows ok left inner.
TEST_F(MuTreeTest, DestroyingTheSenderEndsTheNotification) {
  std::vector<std::string> log;
  Recorder first(log, "first"), second(log, "second"), atPage(log, "page");
  ok->addObserver(&first);
  ok->addObserver(&second);
  page->addObserver(&atPage);
  first.action = [&] { inner->remove(ok); };
  ok->notifyObservers(ok, mui::kEventClicked);
  EXPECT_THAT(log, ElementsAre("first:ok:1"));
  EXPECT_EQ(inner->childCount(), 0);

  // Destroying an ancestor destroys the sender too.
  log.clear();
  mui::MuLayout* row = mui::MuLayout::create(page, "row", mui::MuLayout::kHorizontal);
  mui::MuElement* x = MuTestBackend::element(row, "x");
  x->addObserver(&first);
  x->addObserver(&second);
  // Removing row destroys x with it; the pass again ends after first, and the lookup of "row"
  // fails.
  first.action = [&] { page->remove(row); };
  x->notifyObservers(x, mui::kEventChanged);
  EXPECT_THAT(log, ElementsAre("first:x:0"));
  EXPECT_EQ(page->findElement("row"), nullptr);
}

// A registration that ends with its holder, or at reset: the observer is
// not called afterwards, also not later in a notification that runs.
TEST_F(MuTreeTest, AScopedObservationEndsWithItsHolderOrAtReset) {
  std::vector<std::string> log;
  Recorder first(log, "first"), second(log, "second");
  {
    // The observation registers first on ok at construction and drops it at the end of the block,
    // so only the click inside the block is logged.
    mui::ScopedObservation observation(ok, &first);
    EXPECT_TRUE(observation.isObserving());
    ok->notifyObservers(ok, mui::kEventClicked);
  }
  ok->notifyObservers(ok, mui::kEventClicked);
  EXPECT_THAT(log, ElementsAre("first:ok:1"));

  log.clear();
  mui::ScopedObservation firstOnOk(ok, &first);
  mui::ScopedObservation secondOnOk(ok, &second);
  // first resets the second observation during the pass, so second is skipped although it was
  // registered when the pass began; the later reset acts on an observation that has already ended.
  first.action = [&] { secondOnOk.reset(); };
  ok->notifyObservers(ok, mui::kEventChanged);
  EXPECT_THAT(log, ElementsAre("first:ok:0"));
  EXPECT_FALSE(secondOnOk.isObserving());
  secondOnOk.reset();

  // Observing again ends the earlier registration.
  log.clear();
  first.action = nullptr;
  // observe moves firstOnOk from ok to name, so ok's next notification logs nothing and name's is
  // logged.
  firstOnOk.observe(name, &first);
  ok->notifyObservers(ok, mui::kEventChanged);
  name->notifyObservers(name, mui::kEventChanged);
  EXPECT_THAT(log, ElementsAre("first:name:0"));
}

// The default notify maps event codes to the four callbacks: of the ten codes sent, four produce
// calls, and all the others, including 99 and -1, produce none. The two dialog callbacks receive
// the root dialog "dlg" although ok sent the event.
TEST_F(MuTreeTest, TheBaseObserverDispatchesByCode) {
  struct Observer : mui::MuObserver {
    void onClicked(mui::MuElement* e) override { calls.push_back("clicked " + mui_test::idOf(e)); }
    void onChanged(mui::MuElement* e) override { calls.push_back("changed " + mui_test::idOf(e)); }
    void onDialogClosed(mui::MuDialog* d) override { calls.push_back("closed " + mui_test::idOf(d)); }
    void onDialogLaidOut(mui::MuDialog* d) override { calls.push_back("laid out " + mui_test::idOf(d)); }
    std::vector<std::string> calls;
  } observer;
  ok->addObserver(&observer);
  for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 99, -1}) ok->notifyObservers(ok, static_cast<mui::MuEvent>(code));
  EXPECT_THAT(observer.calls, ElementsAre("changed ok", "clicked ok", "closed dlg", "laid out dlg"));
}

// The peer is enabled only while the element is enabled and not locked, so either flag alone keeps
// it disabled. flags() holds just kFlagDisabled once only the enable flag is off, and 0 when both
// flags are clear.
TEST_F(MuTreeTest, EnableAndLockFlagsReachThePeerTogether) {
  MuTestPeer* peer = MuTestBackend::peerOf(ok);
  ok->setLocked(true);
  ok->setEnabled(true);
  EXPECT_FALSE(peer->enabled);  // still locked
  EXPECT_TRUE(ok->isLocked());
  EXPECT_TRUE(page->isLocked());  // through its visible child
  ok->setEnabled(false);
  ok->setLocked(false);
  EXPECT_FALSE(peer->enabled);  // still disabled
  EXPECT_EQ(ok->flags(), mui::MuElement::kFlagDisabled);
  ok->setEnabled(true);
  EXPECT_TRUE(peer->enabled);
  EXPECT_EQ(ok->flags(), 0u);

  ok->setLocked(true);
  // Hiding inner's peer hides ok's branch, so page no longer sees a visible locked descendant,
  // while ok itself stays locked.
  MuTestBackend::peerOf(inner)->visible = false;
  EXPECT_FALSE(page->isLocked());  // a hidden child does not count
}

// isShown needs the element and every ancestor up to the dialog to be visible, while isVisible
// reads only the element's own setting, so hiding inner changes only the first.
TEST_F(MuTreeTest, VisibilityFocusAndPosition) {
  EXPECT_FALSE(ok->isShown());  // the dialog starts hidden
  dialog->setVisible(true);
  EXPECT_TRUE(ok->isShown());
  inner->setVisible(false);
  EXPECT_FALSE(ok->isShown());
  EXPECT_TRUE(ok->isVisible());

  // setFocus records the element in the dialog and also passes it to the backend dialog, which
  // keeps the last element focused.
  name->setFocus();
  EXPECT_EQ(dialog->focusedElement(), name);
  EXPECT_EQ(static_cast<yarl_test::MuTestDialog*>(dialog.get())->lastFocused, name);

  dialog->setPosition({100, 50});
  page->setPosition({3, 4});
  inner->setPosition({5, 6});
  ok->setPosition({7, 8});
  outer->setPosition({1, 1});
  // absolutePosition adds the positions up the chain, dialog included, at call time, so outer's
  // position, set last, still counts: x is 7+5+3+1+100 = 116 and y is 8+6+4+1+50 = 69.
  EXPECT_EQ(ok->absolutePosition(), (mui::Point{116, 69}));
}

// Until an element sets a style, getFont returns the dialog's own record by reference, with the
// dialog's default size 120 and weight 400.
TEST_F(MuTreeTest, FontRecordsAreInheritedUntilAnElementSetsItsOwn) {
  EXPECT_EQ(&ok->getFont(), &dialog->getFont());
  EXPECT_EQ(ok->getFont().size, 120);
  EXPECT_EQ(ok->getFont().weight, 400);

  const int before = MuTestBackend::peerOf(ok)->styleRefreshes;
  // ok gets its own record here, before page sets a background. The page background therefore
  // reaches name, which still inherits, but not ok, whose own record keeps a null background.
  ok->setColour("#102030");
  page->setBackgroundColour("helpBg");
  EXPECT_NE(&ok->getFont(), &dialog->getFont());
  EXPECT_STREQ(ok->getFont().colour.get(), "#102030");
  EXPECT_STREQ(name->getFont().background.get(), "helpBg");
  EXPECT_EQ(ok->getFont().background.get(), nullptr);
  // The page refreshed its children, then itself.
  EXPECT_EQ(MuTestBackend::peerOf(ok)->styleRefreshes, before + 2);

  mui::MuFont record;
  record.size = 150;
  record.weight = 700;
  record.background = "contentBg";
  // setFont replaces the whole record, so the colour set earlier is gone, because this record has
  // none.
  ok->setFont(record);
  EXPECT_EQ(ok->getFont().size, 150);
  EXPECT_STREQ(ok->getFont().background.get(), "contentBg");
  EXPECT_EQ(ok->getFont().colour.get(), nullptr);
  record.colour = "#102030";
  ok->setFont(record);
  // Keeps the pointer of the stored colour name, so the next setFont with an equal record can be
  // checked to leave the same string in place.
  const char* same = ok->getFont().colour.get();
  ok->setFont(record);  // an equal name is kept, not replaced
  EXPECT_EQ(ok->getFont().colour.get(), same);
}

// describe lists the element's state line by line and adds a label line only for an element with a
// label, so name's text stops at size.
TEST_F(MuTreeTest, DescribeAndLayoutCheck) {
  dialog->setVisible(true);
  ok->setPosition({3, 4});
  ok->setSize({10, 20});
  ok->setLocked(true);
  EXPECT_STREQ(ok->describe().c_str(), "shown 1\nenabled 1\nlocked 1\npos 3,4\nsize 10,20\nlabel OK\n");
  EXPECT_STREQ(name->describe().c_str(), "shown 1\nenabled 1\nlocked 0\npos 0,0\nsize 0,0\n");
  EXPECT_STREQ(ok->typeName(), "element");
  EXPECT_STREQ(page->typeName(), "layout");

  struct Reports : mui::MuLayoutCheckObserver {
    void report(mui::MuElement* e, const char* message) override { seen.push_back(mui_test::idOf(e) + " " + message); }
    std::vector<std::string> seen;
  } reports;
  // For the element's width of 10, the peer reports needing 25 units of height against the 20 it
  // was given, so checkLayout reports an overflow of 25-20 = 5.
  MuTestBackend::peerOf(ok)->heightFor = [](int32_t width) { return width == 10 ? 25 : 0; };
  ok->checkLayout(&reports);
  EXPECT_THAT(reports.seen, ElementsAre("ok Overflowing by 5 units"));
}

// Without a callback, fireMouse returns false. With one, it forwards the kind and point and
// returns the callback's answer. The element's own mouseEvent, reached through its MouseCallback
// base, forwards the same way.
TEST_F(MuTreeTest, MouseNoticesGoToTheMouseCallback) {
  struct Receiver : qoutil::MouseCallback {
    bool mouseEvent(int32_t kind, rfb::Point point, ui::MouseHandlerMac*) override {
      seen.push_back(std::to_string(kind) + "@" + std::to_string(point.x) + "," + std::to_string(point.y));
      return true;
    }
    std::vector<std::string> seen;
  } receiver;
  EXPECT_FALSE(ok->fireMouse(0, {1, 2}, nullptr));
  ok->setMouseCallback(&receiver);
  EXPECT_TRUE(ok->fireMouse(0, {1, 2}, nullptr));
  qoutil::MouseCallback* asCallback = ok;
  EXPECT_TRUE(asCallback->mouseEvent(4, {5, 6}, nullptr));
  EXPECT_THAT(receiver.seen, ElementsAre("0@1,2", "4@5,6"));
}

// Each EXPECT_EXIT runs its statement in a child process and expects an abort whose message names
// the failed condition. Null arguments fail the element check, and position or font lookups that
// climb to a parent fail on an element that has none.
TEST_F(MuTreeTest, FailedInvariantsAreFatal) {
  EXPECT_EXIT(mui::MuElement::getRoot(nullptr), testing::KilledBySignal(SIGABRT),
              HasSubstr("Assertion 'element' failed"));
  EXPECT_EXIT(dialog->remove(nullptr), testing::KilledBySignal(SIGABRT), HasSubstr("Assertion 'element' failed"));
  EXPECT_EXIT((void)dialog->MuElement::absolutePosition(), testing::KilledBySignal(SIGABRT),
              HasSubstr("Assertion 'parent' failed"));
  EXPECT_EXIT(
      {
        mui::MuElement lone(nullptr, "lone", nullptr);
        (void)lone.getFont();
      },
      testing::KilledBySignal(SIGABRT), HasSubstr("Assertion 'parent' failed"));
}

// A single container and a child that reports its end.
class Single : public mui::MuContainerSingle {
 public:
  using mui::MuContainerSingle::MuContainerSingle;
};

// Counts its destruction through a caller's counter, so the test can see exactly when the
// container deletes a child; the counter must outlive every Counted.
class Counted : public mui::MuElement {
 public:
  Counted(mui::MuContainer* parent, int& destroyed) : mui::MuElement(parent, "c", nullptr), destroyed_(destroyed) {}
  ~Counted() override { ++destroyed_; }

 private:
  int& destroyed_;
};

class MuSingleTest : public mui_test::MuTest {};

// childAt takes negative indexes from the end, so with one child, -1 is that child, and -2, like
// 1, is out of range.
TEST_F(MuSingleTest, SingleContainerHoldsOneChild) {
  int destroyed = 0;
  {
    Single single(nullptr, "single");
    EXPECT_EQ(single.childCount(), 0);
    EXPECT_EQ(single.childAt(0), nullptr);
    auto* first = new Counted(&single, destroyed);
    single.addChild(first);
    EXPECT_EQ(single.childCount(), 1);
    EXPECT_EQ(single.childAt(0), first);
    EXPECT_EQ(single.childAt(-1), first);
    EXPECT_EQ(single.childAt(1), nullptr);
    EXPECT_EQ(single.childAt(-2), nullptr);
    EXPECT_EQ(single.findElement("c"), first);

    // Adding to a full single container deletes the child it held; removeChild then aborts for any
    // pointer other than the current child.
    auto* second = new Counted(&single, destroyed);
    single.addChild(second);  // replaces and destroys the first
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(single.childAt(0), second);
    EXPECT_EXIT(single.removeChild(first), testing::KilledBySignal(SIGABRT),
                HasSubstr("Assertion 'element == child.get()' failed"));
    // remove deletes the child; the child still held when the container goes out of scope is
    // deleted with it, bringing the count to 3.
    single.remove(second);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(single.childCount(), 0);
    single.addChild(new Counted(&single, destroyed));
  }
  EXPECT_EQ(destroyed, 3);  // with the container
}

}  // namespace
