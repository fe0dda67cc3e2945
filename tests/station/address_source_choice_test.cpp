// Which source a slot draws from: boards of several addresses take them from mac.txt alone, so a
// ledger named with them refuses every press, and a change of the number makes the source again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station/AddressSourceChoice.h"
#include "station/MacFileSource.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;

TEST(AddressSourceChoice, BoardsOfSeveralAddressesRefuseALedgerAndFollowTheirNumber) {
    TempDir dir;
    dir.Write("mac.txt", "001122000010;config");
    int addresses = 2;
    std::optional<TLedgerSettings> ledger;
    TSourcePlace place;
    place.folder = dir.Path() + "/";
    place.addresses = [&] { return addresses; };
    TAddressSourceChoice choice(place, [&] { return ledger; }, {});

    std::string line;
    auto file = choice.Make(line);
    ASSERT_NE(dynamic_cast<TMacFileSource*>(file.get()), nullptr);
    EXPECT_EQ(file->Board(), 2);
    EXPECT_FALSE(choice.Changed());
    addresses = 3;
    EXPECT_TRUE(choice.Changed()) << "the next press makes it again";
    EXPECT_EQ(choice.Make(line)->Board(), 3);

    TLedgerSettings settings;
    settings.conninfo = "host=/nonexistent dbname=line";
    settings.range = "line";
    ledger = settings;
    EXPECT_TRUE(choice.Changed());
    auto refusing = choice.Make(line);
    EXPECT_TRUE(choice.Refused());
    EXPECT_THAT(line, HasSubstr("A board takes 3 addresses, which only mac.txt hands out together"));
    EXPECT_THROW(refusing->Open(), EAddressSource);
    EXPECT_THROW(refusing->Reserve({}), EAddressSource);
    addresses = 1;
    choice.Make(line);
    EXPECT_FALSE(choice.Refused()) << "one address per board: the ledger as before";
}
