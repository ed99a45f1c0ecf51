/*
 * Attaches recording listeners to two subjects and checks who hears each notification, in which
 * order, and that both subjects draw their ids from one sequence.
 */
#include "foundation/common/csw/observer.h"

#include <gmock/gmock.h>

using namespace csw::patterns;
using testing::ElementsAre;

namespace {

struct listener : Observer<char>
{
    explicit listener(std::function<void(char)> function) : heard(std::move(function)) {}
    void update(const char& value) override { heard(value); }

    std::function<void(char)> heard;
};

TEST(subject, tells_observers_in_order_of_attachment_until_they_are_detached)
{
    Subject<char> subject;
    Subject<char> other;
    std::string heard;
    const auto named = [&](char name) {
        return std::make_shared<listener>([&heard, name](char value) { heard += {name, value}; });
    };
    const uint32_t a = subject.attach(named('a'));
    const uint32_t b = subject.attach(named('b'));
    const uint32_t foreign = other.attach(named('x'));
    // The foreign id is 3, so 4 is this listener's own: it detaches itself while being notified,
    // and the one after it must still hear the value.
    const uint32_t leaver = subject.attach(std::make_shared<listener>([&](char) { subject.detach(foreign + 1); }));
    subject.attach(named('c'));
    EXPECT_THAT((std::vector{a, b, foreign, leaver}), ElementsAre(1, 2, 3, 4));

    subject.notify('1');
    subject.detach(b);
    // Id 3 belongs to the other subject, so nobody here is detached.
    subject.detach(foreign);
    subject.notify('2');
    subject.detachAll();
    subject.notify('3');
    EXPECT_EQ(heard, "a1b1c1a2c2");
}

} // namespace
