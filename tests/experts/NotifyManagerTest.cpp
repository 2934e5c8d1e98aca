// The notification manager: registrations and their removal, the hand-over of the sink to the
// plug-and-play experts, events from experts reaching the matching client handlers as item
// URIs of the local system, and the manager's own lifetime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "experts/NotifyManager.h"
#include "property/CvqUriManager.h"
#include "tests/experts/NotifyFakes.h"
#include "tests/support/HostStandIn.h"
#include "trace/vqTracer.h"

namespace {

using namespace zr::notifytest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new zr::testsupport::HostStandIn);

// Reads the process-wide pointer under s_lock, because other threads may be setting or clearing
// it. No reference is taken, so the result is only good for comparing with nullptr or with a
// manager the test already holds.
NotifyManagerLocal* Singleton() {
    NotifyManagerBase::s_lock.enter();
    NotifyManagerLocal* s = NotifyManagerLocal::s_singleton;
    NotifyManagerBase::s_lock.leave();
    return s;
}

// Each test gets three fresh experts and its own expert manager, while the notification manager
// under test is process-wide. A test must therefore end with its registrations removed and its
// references given back, or the singleton check in TearDown fails and the next test would start
// with the old manager.
class NotifyManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        a = new FakeExpert(u"A", true);
        b = new FakeExpert(u"B", true);
        c = new FakeExpert(u"C", false);
    }
    void TearDown() override {
        // One release per entry, not per distinct manager: GetInstance hands out a reference on
        // each call, so the same pointer can be in the list several times. This runs before the
        // singleton check, which expects the last of those references to be gone. A test that
        // releases a manager itself must clear the list first, or the reference is given back
        // twice.
        for (NotifyManagerLocal* m : held) m->Release();
        EXPECT_EQ(Singleton(), nullptr);
        // These are the creator's references. They go after the managers because a manager may
        // still hold interfaces of the experts until its own last release.
        a->Release();
        b->Release();
        c->Release();
    }

    // The process-wide manager synchronised with these experts; the test gives its reference
    // back in TearDown.
    NotifyManagerLocal* Manager(const std::vector<FakeExpert*>& experts,
                                const std::vector<std::u16string>& names, int32_t time = 1) {
        NotifyManagerLocal* m = nullptr;
        // EXPECT and not ASSERT, since GoogleTest's ASSERT macros need a function that returns
        // void. A failed call therefore continues, and the null check below keeps a missing
        // manager out of the list.
        EXPECT_EQ(
            NotifyManagerLocal::GetInstance(
                MakeSnapshot(expertManager.get(), std::vector<IvqSysExpert*>(experts.begin(), experts.end()),
                             names, time),
                &m),
            S_OK);
        if (m != nullptr) held.push_back(m);
        return m;
    }
    // The usual set mixes both kinds: A and B offer IvqSysExpertPlugPlay, C does not and so
    // answers E_NOTIMPL for it.
    NotifyManagerLocal* Manager() { return Manager({a, b, c}, {u"A", u"B", u"C"}); }

    // The caller owns the one reference the handler starts with and must release it. Handlers made
    // here share one log, which is what lets a test check the order of calls across handlers.
    FakeHandler* Handler(const std::string& name) { return new FakeHandler(name, &log, &logMutex); }

    zr::kel::SmartPtr<zr::kel::RefCountedThreadSafePolicy> expertManager{new FakeExpertManager};
    FakeExpert* a = nullptr;
    FakeExpert* b = nullptr;
    FakeExpert* c = nullptr;
    std::vector<NotifyManagerLocal*> held;
    // Handlers write here through a plain pointer, so they must receive no more events once the
    // fixture is gone.
    std::vector<HandlerCall> log;
    std::mutex logMutex;
};

TEST_F(NotifyManagerTest, RegistrationHandsTheSinkOverAndTheLastRemovalTakesItBack) {
    NotifyManagerLocal* m = Manager();
    FakeHandler* h1 = Handler("h1");
    FakeHandler* h2 = Handler("h2");
    EXPECT_EQ(a->handOvers, 0);  // nothing is handed over before a handler is registered

    EXPECT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", h1, nullptr), S_OK);
    // One reference is the creator's and one belongs to the registration. The count returning to 1
    // after the removal shows that the registration gave its own back.
    EXPECT_EQ(h1->Refs(), 2u);
    EXPECT_EQ(a->Sink(), static_cast<IvqSysFrameworkNotificationHandler*>(m));
    EXPECT_EQ(b->handOvers, 1);
    EXPECT_EQ(m->GetPlugPlayStatus(u"a"), S_OK);  // names ignore case
    EXPECT_EQ(m->GetPlugPlayStatus(u"C"), E_NOTIMPL);
    EXPECT_EQ(m->GetPlugPlayStatus(u"Z"), vqSysErr_ExpertNotFound);

    EXPECT_EQ(m->InstallNotificationCallback(Owner(2), u"//localhost/B", h2, nullptr), S_OK);
    // The count stays at 1 even though the second registration names another expert, because the
    // sink is handed over once for all registrations and not once per registration.
    EXPECT_EQ(a->handOvers, 1);  // experts that have the sink are not asked again

    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
    EXPECT_EQ(h1->Refs(), 1u);
    EXPECT_EQ(a->takeBacks, 0);  // a registration is left
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), E_FAIL);

    EXPECT_EQ(m->UninstallNotificationCallback(Owner(2)), S_OK);
    EXPECT_EQ(a->takeBacks, 1);
    EXPECT_EQ(b->takeBacks, 1);
    EXPECT_FALSE(a->HasSink());
    EXPECT_EQ(m->GetPlugPlayStatus(u"A"), E_NOTIMPL);

    // A new registration hands the sink over again.
    EXPECT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", h1, nullptr), S_OK);
    // The counter runs over the whole test: one hand-over for the first registration and one for
    // this one, which again started from no registrations.
    EXPECT_EQ(a->handOvers, 2);
    EXPECT_TRUE(a->HasSink());
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);

    EXPECT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", nullptr, nullptr), E_POINTER);
    h1->Release();
    h2->Release();
}

// Each row installs one handler for one target, checks the answer, then uses the removal to find
// out whether a registration was left behind. The hand-over results are set before the first
// installation because that is when the experts are asked.
TEST_F(NotifyManagerTest, InstallAnswersWhetherTheTargetsExpertsSupportNotifications) {
    FakeExpert* refusing = new FakeExpert(u"F", true);
    refusing->handOverResult = E_ACCESSDENIED;
    FakeExpert* throwing = new FakeExpert(u"T", true);
    throwing->throwOnHandOver = true;
    NotifyManagerLocal* m = Manager({a, c, refusing, throwing}, {u"A", u"C", u"F", u"T"});

    struct Case {
        const char16_t* target;
        HRESULT result;
    };
    // With several named experts the answers are combined. For "a,C", A takes the sink and C
    // cannot, which gives S_FALSE, still a success. For "C,F" no expert takes it, and the refusal
    // from F is reported in preference to the E_NOTIMPL of C. An exception thrown by the expert
    // comes out as E_UNEXPECTED.
    const Case cases[] = {
        {u"//localhost", S_OK},
        {u"//localhost/A", S_OK},
        {u"//localhost/a,C", S_FALSE},  // only some named experts: the registration stays
        {u"//localhost/C", E_NOTIMPL},
        {u"//localhost/Nobody", vqSysErr_ExpertNotFound},
        {u"//localhost/F", E_ACCESSDENIED},
        {u"//localhost/C,F", E_ACCESSDENIED},
        {u"//localhost/T", E_UNEXPECTED},
        {u"a/b", vqSysErr_InvalidItemUri},
    };
    FakeHandler* h = Handler("h");
    int owner = 1;
    for (const Case& k : cases) {
        // Copying char16_t units into a narrow string keeps the text intact only because the
        // targets in the table are plain ASCII.
        SCOPED_TRACE(std::string(k.target, k.target + std::char_traits<char16_t>::length(k.target)));
        EXPECT_EQ(m->InstallNotificationCallback(Owner(owner), k.target, h, nullptr), k.result);
        // A failing installation leaves no registration.
        EXPECT_EQ(m->UninstallNotificationCallback(Owner(owner)), FAILED(k.result) ? E_FAIL : S_OK);
        EXPECT_EQ(h->Refs(), 1u);
        // A new owner for each row keeps a registration left by one row from answering the removal
        // of the next.
        ++owner;
    }
    // A failed hand-over is kept for good and not asked again.
    EXPECT_EQ(refusing->handOvers, 1);
    // This expert never accepted the sink, so there is nothing to take back from it when the
    // registrations go.
    EXPECT_EQ(refusing->takeBacks, 0);
    EXPECT_EQ(m->GetPlugPlayStatus(u"F"), E_ACCESSDENIED);
    EXPECT_EQ(throwing->handOvers, 1);
    h->Release();
    refusing->Release();
    throwing->Release();
}

TEST_F(NotifyManagerTest, WithoutPlugPlayExpertsNoTargetIsSupported) {
    NotifyManagerLocal* m = Manager({c}, {u"C"});
    FakeHandler* h = Handler("h");
    // Naming the whole system does not succeed by itself: at least one loaded expert has to accept
    // the sink, and C has no interface to accept it with.
    EXPECT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", h, nullptr), E_NOTIMPL);
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), E_FAIL);
    EXPECT_EQ(h->Refs(), 1u);
    h->Release();
}

TEST_F(NotifyManagerTest, FailingInstallationRemovesOnlyItsOwnRegistration) {
    NotifyManagerLocal* m = Manager();
    FakeHandler* first = Handler("first");
    FakeHandler* second = Handler("second");

    // Alone, a failing installation takes the sink back from the experts it was handed to.
    EXPECT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost/C", second, nullptr), E_NOTIMPL);
    // The target names only C, yet A was given the sink: the hand-over goes to the plug-and-play
    // experts whatever the target says. The result for the target is worked out afterwards, and
    // removing the failed registration, the only one, triggers the take-back.
    EXPECT_EQ(a->handOvers, 1);
    EXPECT_EQ(a->takeBacks, 1);
    EXPECT_FALSE(a->HasSink());

    // Beside an earlier registration of the same owner, that earlier one stays.
    EXPECT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", first, nullptr), S_OK);
    // Both calls use the same owner, so undoing the failed one has to pick out the registration
    // just made. Removing by owner would also drop the first handler, and the event raised below
    // would not reach it.
    EXPECT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost/C", second, nullptr), E_NOTIMPL);
    EXPECT_EQ(m->InstallNotificationCallback(Owner(1), u"/bad", second, nullptr), vqSysErr_InvalidItemUri);
    EXPECT_EQ(second->Refs(), 1u);
    EXPECT_EQ(a->Raise(Reason(1), {u"x"}), S_OK);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 0);
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), E_FAIL);
    first->Release();
    second->Release();
}

TEST_F(NotifyManagerTest, EventsReachTheMatchingHandlersInRegistrationOrder) {
    NotifyManagerLocal* m = Manager();
    FakeHandler* onlyA = Handler("onlyA");
    FakeHandler* all = Handler("all");
    int contextA = 0;
    int contextAll = 0;
    ASSERT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost/a", onlyA, &contextA), S_OK);
    // The target may also be written with the system: scheme; it matches the same local experts as
    // the form without one.
    ASSERT_EQ(m->InstallNotificationCallback(Owner(2), u"system://localhost", all, &contextAll), S_OK);

    EXPECT_EQ(b->Raise(Reason(5), {u"dev"}), S_OK);
    ASSERT_EQ(log.size(), 1u);
    // The handler registered for A is skipped, although it was registered first. Matching ignores
    // case, but the URI carries the name as the expert reports it, here a capital B.
    EXPECT_EQ(log[0].handler, "all");
    EXPECT_THAT(log[0].uris, ElementsAre(u"//localhost/B/dev"));

    log.clear();
    // The second name contains a comma and a slash, which separate expert names and path parts in
    // a URI. They must arrive as %2C and %2F, or "t,w/o" would read back as something other than a
    // single item.
    EXPECT_EQ(a->Raise(Reason(-7), {u"one", u"t,w/o", u"three"}), S_OK);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].handler, "onlyA");
    EXPECT_EQ(log[0].userContext, &contextA);
    EXPECT_EQ(log[0].reason, Reason(-7));
    EXPECT_THAT(log[0].uris,
                ElementsAre(u"//localhost/A/one", u"//localhost/A/t%2Cw%2Fo", u"//localhost/A/three"));
    EXPECT_EQ(log[1].handler, "all");
    EXPECT_EQ(log[1].userContext, &contextAll);
    EXPECT_EQ(log[1].uris, log[0].uris);

    // The URIs read back into the expert's own names.
    Halden::CzrSystemUrl url;
    // The round trip takes the second URI, the one with escapes: parsing has to undo them and
    // return the item name exactly as the expert raised it.
    CvqUriManager::StringVector experts;
    CvqUriManager::StringVector items;
    ASSERT_EQ(
        CvqUriManager::ParseUri(zr::kel::WideString(log[0].uris[1].c_str()), url, experts, &items, false),
        S_OK);
    EXPECT_EQ(url.GetKind(), Halden::CzrSystemUrl::k_KindLocal);
    EXPECT_EQ(std::u16string(experts[0].c_str()), u"A");
    EXPECT_EQ(std::u16string(items[0].c_str()), u"t,w/o");

    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(2)), S_OK);
    EXPECT_EQ(onlyA->Refs(), 1u);
    EXPECT_EQ(all->Refs(), 1u);
    onlyA->Release();
    all->Release();
}

TEST_F(NotifyManagerTest, EachHandlerReadsAnEnumeratorOfItsOwn) {
    NotifyManagerLocal* m = Manager();
    FakeHandler* keeper = Handler("keeper");
    // The keeper stores the enumerator without reading it, so its own log entry has no URIs and
    // the check below looks at the reader's entry, log[1].
    keeper->keepEnumerator = true;
    FakeHandler* reader = Handler("reader");
    ASSERT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", keeper, nullptr), S_OK);
    ASSERT_EQ(m->InstallNotificationCallback(Owner(2), u"//localhost", reader, nullptr), S_OK);

    EXPECT_EQ(a->Raise(Reason(1), {u"x", u"y"}), S_OK);
    // The reader ran after the keeper and read everything; the keeper's enumerator is its own
    // and still starts at the first URI after the event.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_THAT(log[1].uris, ElementsAre(u"//localhost/A/x", u"//localhost/A/y"));
    ASSERT_NE(keeper->kept.Get(), nullptr);
    EXPECT_THAT(ReadAll(keeper->kept), ElementsAre(u"//localhost/A/x", u"//localhost/A/y"));
    keeper->kept.Release();

    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(2)), S_OK);
    keeper->Release();
    reader->Release();
}

// The order of answers matters in the table. Any failure beats a success, and of several failures
// the last one counts: E_ACCESSDENIED, E_FAIL, S_OK gives E_FAIL. Among successes S_OK beats
// S_FALSE, while the other success, 2, is kept even when S_OK follows it.
TEST_F(NotifyManagerTest, TheResultCombinesTheHandlersAnswers) {
    NotifyManagerLocal* m = Manager();
    struct Case {
        std::vector<HRESULT> answers;
        HRESULT result;
    };
    const HRESULT other = 2;  // a success that is neither S_OK nor S_FALSE
    const Case cases[] = {
        {{S_OK, S_FALSE}, S_OK},
        {{S_FALSE, S_FALSE}, S_FALSE},
        {{S_FALSE, other, S_OK}, other},
        {{S_OK, E_FAIL}, E_FAIL},
        {{E_ACCESSDENIED, S_OK}, E_ACCESSDENIED},
        {{E_ACCESSDENIED, E_FAIL, S_OK}, E_FAIL},
    };
    for (const Case& k : cases) {
        std::vector<FakeHandler*> handlers;
        for (size_t i = 0; i < k.answers.size(); ++i) {
            handlers.push_back(Handler("h"));
            handlers.back()->result = k.answers[i];
            // The index serves as the owner, so each handler has a registration of its own that
            // can be removed singly after the event. Without that removal the handlers of one row
            // would also answer in the next.
            ASSERT_EQ(m->InstallNotificationCallback(Owner(static_cast<int>(i)), u"//localhost",
                                                     handlers.back(), nullptr),
                      S_OK);
        }
        EXPECT_EQ(a->Raise(Reason(1), {u"x"}), k.result);
        for (size_t i = 0; i < handlers.size(); ++i) {
            EXPECT_EQ(handlers[i]->calls, 1);  // a failure does not stop the others
            EXPECT_EQ(m->UninstallNotificationCallback(Owner(static_cast<int>(i))), S_OK);
            handlers[i]->Release();
        }
    }

    // No matching handler, or none at all.
    FakeHandler* other1 = Handler("b-only");
    ASSERT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost/B", other1, nullptr), S_OK);
    // S_FALSE says that the event was handled without reaching any handler. It differs from
    // k_NoSink, which the fake expert returns by itself when it has no sink to call.
    EXPECT_EQ(a->Raise(Reason(1), {u"x"}), S_FALSE);
    EXPECT_EQ(other1->calls, 0);
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
    ComPtr<IvqSysEnumStringList> names;
    names.Attach(MakeNames({u"x"}));
    // The manager is called directly because the last removal took the sink back from A, so Raise
    // would stop at k_NoSink and never reach it.
    EXPECT_EQ(m->NotifyEvent(a, Reason(1), names), S_FALSE);
    other1->Release();
}

TEST_F(NotifyManagerTest, AHandlerThatThrowsGivesUnexpectedAndIsTraced) {
    NotifyManagerLocal* m = Manager();
    FakeHandler* thrower = Handler("thrower");
    thrower->throws = true;
    FakeHandler* next = Handler("next");
    int context = 0;
    ASSERT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", thrower, &context), S_OK);
    ASSERT_EQ(m->InstallNotificationCallback(Owner(2), u"//localhost", next, &context), S_OK);
    const std::string signature =
        "HRESULT NotifyManagerBase::NotifyOstraEvent(IvqSysNotificationHandler*, void*, "
        "vqSysNotifyEventType, "
        "const WCHAR*, IvqSysEnumStringList*)";

    // Unexpected exceptions only: the entry record of the failing call, then the line.
    vqTracer::Initialize(vqTracer::k_maskUnexpectedException, vqTracer::k_targetStandardError, nullptr, 0);
    ::testing::internal::CaptureStderr();
    // The thrower is called first and the next handler answers S_OK, so the result also shows that
    // a later success does not hide the exception.
    EXPECT_EQ(a->Raise(Reason(9), {u"x"}), E_UNEXPECTED);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(next->calls, 1);  // the next handler is still called
    EXPECT_THAT(err, HasSubstr("> Func: " + signature + " Args: handler="));
    EXPECT_THAT(err, HasSubstr(" reason=9 expertProgName=A itemURIs="));
    EXPECT_THAT(err, HasSubstr("\n  Caught unexpected exception!\n"));
    EXPECT_EQ(err.find("< Func:"), std::string::npos);
    // The first and the last match being at the same position means there is exactly one entry
    // record. The substring check above already rules out the case where both searches find
    // nothing.
    EXPECT_EQ(err.find("> Func:"), err.rfind("> Func:"));  // the successful call is not traced

    // With call records: entry and exit records of both calls.
    vqTracer::Initialize(vqTracer::k_maskUnexpectedException | vqTracer::k_maskCalls,
                         vqTracer::k_targetStandardError, nullptr, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(a->Raise(Reason(9), {u"x"}), E_UNEXPECTED);
    err = ::testing::internal::GetCapturedStderr();
    // Tracing is a static setting that would outlast this test, so it is switched off before the
    // checks, as soon as the output has been captured.
    vqTracer::Initialize(0, 0, nullptr, 0);
    // The trace prints results as signed decimals: E_UNEXPECTED is 0x8000FFFF, which reads as
    // -2147418113. The second exit record, hr=0, belongs to the handler that succeeded.
    EXPECT_THAT(err, HasSubstr("< Func: " + signature + " Args: hr=-2147418113 \n"));
    EXPECT_THAT(err, HasSubstr("< Func: " + signature + " Args: hr=0 \n"));
    size_t entries = 0;
    for (size_t p = err.find("> Func:"); p != std::string::npos; p = err.find("> Func:", p + 1)) ++entries;
    EXPECT_EQ(entries, 2u);

    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(2)), S_OK);
    EXPECT_EQ(thrower->Refs(), 1u);
    thrower->Release();
    next->Release();
}

// An expert's item-name enumerator that answers Next from a script, then S_OK without a name
// for ever (it gives up after many calls, so that a walk that does not stop still ends).
class ScriptedNames final : public IvqSysEnumStringList, public Counted<ScriptedNames> {
public:
    // One scripted answer. The result, the count and the name are set independently, so a step can
    // contradict itself, such as S_FALSE together with a delivered name.
    struct Step {
        HRESULT hr;
        ULONG fetched;
        const char16_t* name;
    };
    explicit ScriptedNames(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // No other interface is offered, and Skip, Reset and Clone answer E_NOTIMPL, so a reader gets
    // names only by calling Next.
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }
    HRESULT Next(ULONG, OLECHAR** names, ULONG* fetched) override {
        // The index is taken before the counter moves, so the first call plays step 0 and the
        // counter ends up as the number of calls made. Once the script is used up the answer is
        // S_OK with a count of 0, which a reader that looks only at the result would take for
        // progress.
        const size_t i = calls++;
        if (i < steps_.size()) {
            *names = steps_[i].name != nullptr ? ZRSysAllocString(steps_[i].name) : nullptr;
            *fetched = steps_[i].fetched;
            return steps_[i].hr;
        }
        *fetched = 0;
        return i < 10000 ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IvqSysEnumStringList**) override { return E_NOTIMPL; }

    size_t calls = 0;

private:
    // Private, so that the object cannot be put on the stack or deleted directly; it goes through
    // Release, and the friend declaration lets the counting base delete it.
    ~ScriptedNames() = default;
    friend class Counted<ScriptedNames>;
    std::vector<Step> steps_;
};

TEST_F(NotifyManagerTest, TheExpertsItemNamesAreReadUntilNoneIsDelivered) {
    NotifyManagerLocal* m = Manager();
    FakeHandler* h = Handler("h");
    ASSERT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", h, nullptr), S_OK);

    using Step = ScriptedNames::Step;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        HRESULT result;
        size_t nextCalls;
        std::vector<std::u16string> uris;
    };
    // The walk needs both S_OK and a delivered name to go on. An empty script is left after one
    // call; one scripted name takes two, the second finding nothing. The name y is dropped because
    // its S_FALSE already ended the walk. Names read before the end are still delivered, whereas
    // an event with no names at all gives vqSysErr_InvalidItemUri and calls no handler.
    const Case cases[] = {
        {"never ends, delivers nothing", {}, vqSysErr_InvalidItemUri, 1, {}},
        {"one name, then never ends", {{S_OK, 1, u"x"}}, S_OK, 2, {u"//localhost/A/x"}},
        {"a failure ends the walk unreported",
         {{S_OK, 1, u"x"}, {E_FAIL, 0, nullptr}},
         S_OK,
         2,
         {u"//localhost/A/x"}},
        {"S_FALSE ends it, a name with it dropped",
         {{S_OK, 1, u"x"}, {S_FALSE, 1, u"y"}},
         S_OK,
         2,
         {u"//localhost/A/x"}},
        {"ended at once", {{S_FALSE, 0, nullptr}}, vqSysErr_InvalidItemUri, 1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        log.clear();
        ScriptedNames* names = new ScriptedNames(k.steps);
        EXPECT_EQ(m->NotifyEvent(a, Reason(1), names), k.result);
        // The number of calls is what proves that the walk stopped at the right answer; the URIs
        // alone would be the same if the manager had gone on asking.
        EXPECT_EQ(names->calls, k.nextCalls);
        if (k.uris.empty()) {
            EXPECT_TRUE(log.empty());
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].uris, k.uris);
        }
        names->Release();
    }

    ComPtr<IvqSysEnumStringList> names;
    names.Attach(MakeNames({u"x"}));
    EXPECT_EQ(m->NotifyEvent(nullptr, Reason(1), names), E_POINTER);
    EXPECT_EQ(m->NotifyEvent(a, Reason(1), nullptr), E_POINTER);
    // The expert's name is part of each URI, so an event cannot be delivered without it, and the
    // expert's own error is passed on unchanged.
    a->nameResult = E_ACCESSDENIED;
    EXPECT_EQ(m->NotifyEvent(a, Reason(1), names), E_ACCESSDENIED);
    a->nameResult = S_OK;
    // Three rows of the table deliver a URI. The calls with a null argument and the one with a
    // failing name add nothing.
    EXPECT_EQ(h->calls, 3);

    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
    h->Release();
}

TEST_F(NotifyManagerTest, HandlersRunOnTheExpertsThreadHoldingNoLock) {
    NotifyManagerLocal* m = Manager();
    FakeHandler* h = Handler("h");
    FakeHandler* other = Handler("other");
    bool sLockFree = false;
    // Both start as failures, so a call that never ran cannot pass for one that succeeded.
    HRESULT fromOtherThread[2] = {E_FAIL, E_FAIL};
    h->action = [&] {
        sLockFree = LockIsFree(NotifyManagerBase::s_lock);
        // Another thread registers and unregisters meanwhile: the registration lock is free.
        auto done = std::async(std::launch::async, [&] {
            fromOtherThread[0] = m->InstallNotificationCallback(Owner(7), u"//localhost", other, nullptr);
            fromOtherThread[1] = m->UninstallNotificationCallback(Owner(7));
        });
        // The wait is what detects a held lock: if the event thread kept the registration lock
        // during the call, the other thread would be stuck in its installation and not be ready in
        // time.
        EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // A handler may unregister itself during its call.
        EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
        return S_OK;
    };
    ASSERT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", h, nullptr), S_OK);

    std::thread::id expertThread;
    HRESULT raised = E_FAIL;
    // The event is raised on a thread other than the test's, so the recorded thread id tells the
    // two apart. The join comes before the results are read, which makes the plain variables
    // written in the lambda visible here.
    std::thread([&] {
        expertThread = std::this_thread::get_id();
        raised = a->Raise(Reason(1), {u"x"});
    }).join();
    EXPECT_EQ(raised, S_OK);
    // Only one call is logged: the handler that was registered and removed while the event was
    // being delivered did not receive it.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].thread, expertThread);
    EXPECT_TRUE(sLockFree);
    EXPECT_EQ(fromOtherThread[0], S_OK);
    EXPECT_EQ(fromOtherThread[1], S_OK);
    EXPECT_FALSE(a->HasSink());  // its unregistration was the last
    EXPECT_EQ(h->Refs(), 1u);
    h->Release();
    other->Release();
}

TEST_F(NotifyManagerTest, AHandlerMayReleaseTheLastReferenceDuringItsCall) {
    NotifyManagerLocal* m = Manager();
    // Without this, TearDown would release a manager that is already gone.
    held.clear();  // the handler gives the test's reference back
    expertManager = nullptr;
    EXPECT_EQ(FakeExpertManager::s_live, 1);  // kept alive by the notification manager

    FakeHandler* h = Handler("h");
    bool aliveAfterRelease = false;
    h->action = [&] {
        // As the framework object's last release does: unregister (the expert gives its sink
        // reference back), then let the manager go.
        EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
        // By now the reference kept by the expert is gone and the next line drops the test's. What
        // keeps the manager alive until the event returns can only be a reference held for the
        // call itself.
        EXPECT_FALSE(a->HasSink());
        m->Release();
        // The live count of the expert manager serves as the witness, because the notification
        // manager holds it until its own end. Asking the notification manager directly would mean
        // using a pointer whose reference has just been given back.
        aliveAfterRelease = FakeExpertManager::s_live == 1;
        return S_OK;
    };
    ASSERT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", h, nullptr), S_OK);
    // The expert relies on the reference it keeps, which goes during the call.
    EXPECT_EQ(a->RaiseBorrowed(Reason(1), {u"x"}), S_OK);
    EXPECT_TRUE(aliveAfterRelease);
    // The count falls to zero only once the event has returned, which is when the manager itself
    // goes.
    EXPECT_EQ(FakeExpertManager::s_live, 0);
    EXPECT_EQ(FakeExpertManager::s_destroyedUnderNotifyLock, 0);
    EXPECT_EQ(Singleton(), nullptr);
    EXPECT_EQ(h->Refs(), 1u);
    h->Release();
}

TEST_F(NotifyManagerTest, OneManagerIsSharedAndLearnsOfNewlyInitialisedExperts) {
    // The null output pointer is refused before a manager is made, so the check that follows finds
    // no singleton.
    EXPECT_EQ(NotifyManagerLocal::GetInstance(MakeSnapshot(expertManager.get(), {}, {}, 1), nullptr),
              E_POINTER);
    EXPECT_EQ(Singleton(), nullptr);

    NotifyManagerLocal* first = Manager({a, c}, {u"A", u"C"}, 1);
    EXPECT_EQ(Singleton(), first);
    // The same initialisation time: nothing new is looked at.
    NotifyManagerLocal* out = Manager({a, b, c}, {u"A", u"B", u"C"}, 1);
    EXPECT_EQ(out, first);
    // B is in the snapshot, but the manager compares initialisation times first: 1 is no later
    // than the 1 it already knows, so the list is not read. The next call passes 2 and B is added.
    EXPECT_EQ(first->GetPlugPlayStatus(u"B"), vqSysErr_ExpertNotFound);
    // Experts initialised since: entries for the ones not known yet.
    out = Manager({a, b, c}, {u"A", u"B", u"C"}, 2);
    EXPECT_EQ(out, first);
    // B is known now, but with no handler registered it has not been given the sink, hence
    // E_NOTIMPL and no longer vqSysErr_ExpertNotFound.
    EXPECT_EQ(first->GetPlugPlayStatus(u"B"), E_NOTIMPL);

    FakeHandler* h = Handler("h");
    ASSERT_EQ(first->InstallNotificationCallback(Owner(1), u"//localhost/A,B", h, nullptr), S_OK);
    EXPECT_EQ(a->handOvers, 1);
    EXPECT_EQ(b->handOvers, 1);
    EXPECT_EQ(first->UninstallNotificationCallback(Owner(1)), S_OK);
    h->Release();

    // The last release ends the singleton; the next caller gets a new manager.
    for (NotifyManagerLocal* m : held) m->Release();
    // The list held the same manager three times, once for each call to Manager, and all three
    // releases were needed to end it.
    held.clear();
    EXPECT_EQ(Singleton(), nullptr);
    NotifyManagerLocal* second = Manager({a}, {u"A"}, 2);
    EXPECT_EQ(Singleton(), second);
    // Not knowing B is the proof of a new manager, since the old one had learnt of it. Comparing
    // addresses would prove nothing, as the memory may be used again.
    EXPECT_EQ(second->GetPlugPlayStatus(u"B"), vqSysErr_ExpertNotFound);
}

TEST_F(NotifyManagerTest, TheLastReleaseLetsTheExpertManagerGoOutsideTheLock) {
    NotifyManagerLocal* m = Manager();
    // The test drops its own reference, so from here on the notification manager alone keeps the
    // expert manager alive.
    expertManager = nullptr;
    EXPECT_EQ(FakeExpertManager::s_live, 1);
    FakeHandler* h = Handler("h");
    ASSERT_EQ(m->InstallNotificationCallback(Owner(1), u"//localhost", h, nullptr), S_OK);
    EXPECT_EQ(a->Refs(), 2u);  // the test's and the plug-and-play entry's
    EXPECT_EQ(m->UninstallNotificationCallback(Owner(1)), S_OK);
    held.clear();
    m->Release();
    EXPECT_EQ(FakeExpertManager::s_live, 0);
    // The expert manager's destructor counts up here when another thread cannot take s_lock. Zero
    // means that the last release had already left the lock when it let the expert manager go.
    EXPECT_EQ(FakeExpertManager::s_destroyedUnderNotifyLock, 0);
    EXPECT_EQ(a->Refs(), 1u);  // the entry's interface was given back
    EXPECT_EQ(Singleton(), nullptr);
    h->Release();
}

}  // namespace
