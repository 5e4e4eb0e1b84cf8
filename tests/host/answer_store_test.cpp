// Large answers kept for the page to fetch: each address works once, addresses cannot be told
// in advance, nothing else under the prefix is answered, and a page that never fetches cannot
// make the host keep answers without end.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "app/answer_store.h"

namespace {

using velkari::app::AnswerStore;

TEST(AnswerStore, EachAnswerIsFetchedOnceByItsOwnAddress)
{
    AnswerStore store;
    const auto first = store.put("first answer");
    const auto second = store.put("second answer");
    ASSERT_TRUE(first.starts_with(AnswerStore::k_path_prefix));
    EXPECT_EQ(first.size(), AnswerStore::k_path_prefix.size() + 32) << "128 bits of token";
    EXPECT_NE(first, second);

    EXPECT_EQ(store.take(second), "second answer");
    EXPECT_EQ(store.take(second), std::nullopt) << "an answer fetched twice";
    for (const std::string& guess : { std::string(AnswerStore::k_path_prefix), std::string(AnswerStore::k_path_prefix) + "0",
             first.substr(0, first.size() - 1), first + "0", std::string("/index.html") })
        EXPECT_EQ(store.take(guess), std::nullopt) << guess;
    EXPECT_EQ(store.take(first), "first answer");
}

TEST(AnswerStore, KeepsOnlyTheNewestAnswersAPageHasNotFetched)
{
    AnswerStore store;
    std::vector<std::string> paths;
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < AnswerStore::k_kept + 3; ++i) {
        paths.push_back(store.put("answer " + std::to_string(i)));
        distinct.insert(paths.back());
    }
    EXPECT_EQ(distinct.size(), paths.size());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(store.take(paths[i]), std::nullopt) << "the oldest answers are forgotten";
    for (std::size_t i = 3; i < paths.size(); ++i)
        EXPECT_EQ(store.take(paths[i]), "answer " + std::to_string(i));
}

}
