#include "client/query_step_runner.h"

#include <gtest/gtest.h>

namespace cvdns = com::corvelant::cvdns;

namespace {

// Steps that keep their record and completion so the test decides when and how each one ends.
struct Scripted_Run {
    struct Pending {
        std::shared_ptr<cvdns::DnsQueryHandlerData> record;
        cvdns::Step_Completion completion;
    };

    explicit Scripted_Run(size_t steps) : pending(steps) {
        for (size_t i = 0; i < steps; ++i) {
            list.push_back([this, i](std::shared_ptr<cvdns::DnsQueryHandlerData> r, cvdns::Step_Completion c) {
                pending[i] = {std::move(r), std::move(c)};
            });
        }
        auto run = std::make_shared<cvdns::DnsQueryHandler2>(
            io, "name", [this](std::vector<cvdns::CVDNSHostTuple>& results, const std::string& name, bool f1, bool f2,
                               bool f3, uint32_t code) {
                ++calls;
                this->results = results;
                EXPECT_EQ(name, "name");
                flags = {f1, f2, f3};
                this->code = code;
            });
        run->start(list);
    }

    // Ends step i with a code and one result named after the step.
    void finish(size_t i, uint32_t step_code, bool from_cvdns = false) {
        auto& p = pending[i];
        p.record->code = step_code;
        p.record->from_cvdns = from_cvdns;
        p.record->results = {{"step" + std::to_string(i), 1}};
        p.completion();
        io.poll();
        io.restart();
    }

    boost::asio::io_context io;
    std::vector<cvdns::Query_Step> list;
    std::vector<Pending> pending;
    int calls = 0;
    std::vector<cvdns::CVDNSHostTuple> results;
    std::array<bool, 3> flags{};
    uint32_t code = 99;
};

TEST(CvdnsQueryStepRunner, LaterSuccessWaitsForEarlierSteps) {
    Scripted_Run run(3);
    run.finish(2, 0);
    EXPECT_EQ(run.calls, 0);
    run.finish(0, 2);
    EXPECT_EQ(run.calls, 0);
    run.finish(1, 0);
    ASSERT_EQ(run.calls, 1);
    EXPECT_EQ(run.results, (std::vector<cvdns::CVDNSHostTuple>{{"step1", 1}}));
    EXPECT_EQ(run.code, 0u);
}

TEST(CvdnsQueryStepRunner, EarlierSuccessWinsOverAnEarlierArrival) {
    Scripted_Run run(2);
    run.finish(1, 0);
    EXPECT_EQ(run.calls, 0);
    run.finish(0, 0);
    ASSERT_EQ(run.calls, 1);
    EXPECT_EQ(run.results.front().host, "step0");
}

TEST(CvdnsQueryStepRunner, AllFailLowestCodeThenEarliestStep) {
    Scripted_Run run(3);
    run.finish(0, 2);
    run.finish(1, 1, /*from_cvdns=*/true);
    EXPECT_EQ(run.calls, 0);
    run.finish(2, 2);
    ASSERT_EQ(run.calls, 1);
    EXPECT_EQ(run.code, 1u);
    EXPECT_EQ(run.results.front().host, "step1");
    EXPECT_TRUE(run.flags[0]);
}

TEST(CvdnsQueryStepRunner, CompletionAfterTheEndChangesNothing) {
    Scripted_Run run(2);
    run.finish(0, 0);
    ASSERT_EQ(run.calls, 1);
    run.finish(1, 0);
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.results.front().host, "step0");
}

TEST(CvdnsQueryStepRunner, SingleStepAndUnownedStart) {
    for (uint32_t code : {0u, 2u}) {
        Scripted_Run run(1);
        run.finish(0, code);
        EXPECT_EQ(run.calls, 1);
        EXPECT_EQ(run.code, code);
    }
    boost::asio::io_context io;
    cvdns::DnsQueryHandler2 unowned(io, "n", {});
    std::vector<cvdns::Query_Step> none;
    EXPECT_THROW(unowned.start(none), std::bad_weak_ptr);
}

}  // namespace
