/*
 * Runs the queue with a real second thread. One test posts from a thread while the test thread
 * takes, and the other shows that an interrupt ends one wait, whether it comes before that wait or
 * during it.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/CMessageQueue.h"

namespace vexalo {
namespace {

using namespace std::chrono_literals;

TEST(CMessageQueue, HandsOutMessagesInTheirOrderFromAnyThread) {
    CMessageQueue queue;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            queue.PostMessage(UM_IMAGE_READY, static_cast<WParam>(i), -i);
        }
    });
    for (int i = 0; i < 100; ++i) {
        const auto message = queue.Take(10s);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->message, UM_IMAGE_READY);
        EXPECT_EQ(message->wParam, static_cast<WParam>(i));
        EXPECT_EQ(message->lParam, -i);
    }
    poster.join();
    // With a hundred messages taken and the poster joined, a zero wait must come back empty.
    EXPECT_FALSE(queue.Take(0ms));
}

TEST(CMessageQueue, InterruptEndsTheNextWaitAndAWaitInProgress) {
    CMessageQueue queue;
    queue.Interrupt();  // nobody waits: the next wait ends, although a message waits
    queue.PostMessage(UM_IMAGE_READY);
    EXPECT_FALSE(queue.Take(std::chrono::hours(1)));
    EXPECT_TRUE(queue.Take(0ms));

    auto waiting =
        std::async(std::launch::async, [&] { return queue.Take(std::chrono::hours(1)); });
    // The new thread may not be waiting yet; a remembered interrupt ends its wait either way.
    queue.Interrupt();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}

}  // namespace
}  // namespace vexalo
