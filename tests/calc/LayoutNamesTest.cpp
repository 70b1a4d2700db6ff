// The one table of layout names: every name and short form reads back as the layout it names,
// every layout prints as its name, and md's numbers mean what mdadm writes for RAID 5.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "calc/LayoutNames.h"

TEST(LayoutNames, EachNameReadsAsTheLayoutItNamesAndPrintsBack) {
    for (const LayoutName& name : LayoutNames()) {
        SCOPED_TRACE(name.name);
        ASSERT_EQ(FindLayoutName(name.name), &name);
        if (name.shortName != nullptr) {
            EXPECT_EQ(FindLayoutName(name.shortName), &name);
        }
        ArrayLayout layout;
        layout.parity = name.parity;
        layout.data = name.data;
        EXPECT_EQ(NameOfLayout(layout), name.name);
        // The data order does not matter with parity on one disk: either prints the same.
        if (!name.data) {
            layout.data = DataOrder::Symmetric;
            EXPECT_EQ(NameOfLayout(layout), name.name);
        }
        EXPECT_EQ(MdLayout(name.mdNumber), &name);
    }
}

TEST(LayoutNames, MdNumbersAreMdadms) {
    // mdadm's ALGORITHM_LEFT_ASYMMETRIC 0 ... ALGORITHM_PARITY_N 5.
    const struct {
        std::uint32_t number;
        const char* name;
    } cases[] = {{0, "left-asymmetric"}, {1, "right-asymmetric"}, {2, "left-symmetric"},
                 {3, "right-symmetric"}, {4, "parity-first"},     {5, "parity-last"},
                 {6, "number 6"},        {16, "number 16"}};
    for (const auto& c : cases) {
        EXPECT_EQ(MdLayoutName(c.number), c.name) << c.number;
    }
    EXPECT_EQ(MdLayout(6), nullptr);
}

TEST(LayoutNames, UnknownWordsAndUnknownOrdersAreNotNamed) {
    EXPECT_EQ(FindLayoutName("left"), nullptr);
    EXPECT_EQ(FindLayoutName(""), nullptr);
    EXPECT_EQ(FindLayoutName("LS"), nullptr);
    ArrayLayout layout;
    layout.parity = ParityPlacement::Right;
    layout.data.reset();
    EXPECT_EQ(NameOfLayout(layout), "right");
}
