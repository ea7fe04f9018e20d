// The copy marks of a device kept per transfer target: put aside when the target changes,
// back when it is chosen again, each device its own, gone at a new read.
#include <gtest/gtest.h>

#include "devices/MediaDevice.h"
#include "fixtures/ModelBuilder.h"

namespace {

// A phone with two songs and a playlist of both.
struct Phone {
    fixtures::DeviceBuilder b;
    std::shared_ptr<MediaItem> a = b.item("a", "x");
    std::shared_ptr<MediaItem> c = b.item("c", "x");
    std::shared_ptr<Playlist> road = b.playlist("Road", {a, c});

    // Every copy mark, as "what:copy/transfer"; the playlist's as "road:/transfer".
    QStringList marks() const {
        QStringList out;
        out << "a:" + a->copyStatus.get() + "/" + a->transferStatus.get();
        out << "c:" + c->copyStatus.get() + "/" + c->transferStatus.get();
        for (size_t k = 0; k < road->entries.size(); ++k) {
            const auto& e = road->entries[k];
            out << QStringLiteral("e%1:").arg(k) + e->copyStatus.get() + "/" + e->transferStatus.get();
        }
        out << "road:/" + road->transferStatus.get();
        return out;
    }
    // Puts `list` (as marks() gives it) on the elements.
    void mark(const QStringList& list) const {
        auto split = [&](int i, GuardedText& copy, GuardedText& transfer) {
            const QString v = list[i].section(':', 1);
            copy = v.section('/', 0, 0);
            transfer = v.section('/', 1);
        };
        split(0, a->copyStatus, a->transferStatus);
        split(1, c->copyStatus, c->transferStatus);
        split(2, road->entries[0]->copyStatus, road->entries[0]->transferStatus);
        split(3, road->entries[1]->copyStatus, road->entries[1]->transferStatus);
        road->transferStatus = list[4].section('/', 1);
    }
};

const QStringList kNone = {"a:/", "c:/", "e0:/", "e1:/", "road:/"};

TEST(CopyMarks, EachTargetGetsBackItsOwnMarksAndANewOneStartsWithNone) {
    Phone p;
    Phone other;  // a second device: its marks are its own
    const QStringList otherMarks = {"a:copied/copied", "c:/", "e0:copied/", "e1:/", "road:/"};
    other.mark(otherMarks);

    const QString A = "folder:/A", B = "folder:/B", iTunes = "iTunes", C = "folder:/C";
    const QStringList inA = {"a:copied/copied", "c:copied/failed", "e0:copied/copied", "e1:copied/failed",
                             "road:/copied"};
    const QStringList inB = {"a:/", "c:copied/copied", "e0:/", "e1:copied/", "road:/"};
    const QStringList inITunes = {"a:/copied", "c:/", "e0:/copied", "e1:/", "road:/failed"};
    struct Step {
        const char* name;
        QString from, to;
        QStringList expected;  // the marks after the switch
        QStringList made;      // the marks a transfer then makes (none: empty)
    };
    const Step steps[] = {
        {"first target of the session", QString(), A, kNone, inA},
        {"A to B: B was never copied to", A, B, kNone, inB},
        {"B to iTunes: nor was iTunes", B, iTunes, kNone, inITunes},
        {"back to A: A's marks", iTunes, A, inA, {}},
        {"A to B: B's marks", A, B, inB, {}},
        {"the same target again: nothing moves", B, B, inB, {}},
        {"B to iTunes", B, iTunes, inITunes, {}},
        {"iTunes to A", iTunes, A, inA, {}},
        {"A to C: never copied to", A, C, kNone, {}},
        {"C to A: A's marks still", C, A, inA, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        p.b.device->CopyMarks_switch(s.from, s.to);
        EXPECT_EQ(p.marks(), s.expected);
        if (!s.made.isEmpty()) p.mark(s.made);
        EXPECT_EQ(other.marks(), otherMarks);
    }
    // The other device never copied to B.
    other.b.device->CopyMarks_switch(A, B);
    EXPECT_EQ(other.marks(), kNone);
    other.b.device->CopyMarks_switch(B, A);
    EXPECT_EQ(other.marks(), otherMarks);
}

TEST(CopyMarks, ANewReadForgetsTheMarksPutAside) {
    Phone p;
    const QStringList inA = {"a:copied/copied", "c:copied/", "e0:copied/", "e1:/", "road:/copied"};
    p.mark(inA);
    p.b.device->CopyMarks_switch("folder:/A", "folder:/B");
    EXPECT_EQ(p.marks(), kNone);
    p.b.device->Record_clear();  // a new read: a new set of items
    p.b.device->CopyMarks_switch("folder:/B", "folder:/A");
    EXPECT_EQ(p.marks(), kNone);  // the old elements get nothing back either
    p.b.device->CopyMarks_switch("folder:/A", "folder:/B");
    EXPECT_EQ(p.marks(), kNone);
}

// An empty key is a target nobody knows: marks made for it are forgotten, as before.
TEST(CopyMarks, MarksOfNoKnownTargetAreForgotten) {
    Phone p;
    p.mark({"a:copied/copied", "c:/", "e0:copied/", "e1:/", "road:/copied"});
    p.b.device->CopyMarks_switch(QString(), "folder:/A");
    EXPECT_EQ(p.marks(), kNone);
    p.b.device->CopyMarks_switch("folder:/A", QString());
    EXPECT_EQ(p.marks(), kNone);
}

}  // namespace
