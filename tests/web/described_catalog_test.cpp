// The page's catalogue with what a database's descriptions give: cycle times, units and value names
// (tests/generator/constructs/descriptions.dbc); the bus database, which gives none, shows none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "descriptions_descriptions.hpp"
#include "descriptions_reflection.hpp"
#include "telemetry_aggregator.hpp"

namespace {

using canlib::web::Aggregator;
using nlohmann::json;

TEST(DescribedCatalog, CarriesCycleTimesUnitsAndValueNames)
{
    namespace database = canlib::reflection::descriptions;
    const canlib::logs::Catalogue catalogue(database::messages, database::descriptions);
    const Aggregator aggregator(catalogue);
    const json catalog = json::parse(aggregator.catalog());
    const json& drive_state = catalog["messages"][0];
    EXPECT_EQ(drive_state["name"], "drive_state");
    EXPECT_EQ(drive_state["cycle"], 20);
    EXPECT_EQ(drive_state["signals"][0]["values"],
              json::parse(R"([[0, "off"], [1, "precharge"], [3, "driving"], [15, "fault"]])"));
    // Keyed by the physical value: torque_limit's raw -2048 is -1024 Nm.
    EXPECT_EQ(drive_state["signals"][1]["unit"], "Nm");
    EXPECT_EQ(drive_state["signals"][1]["values"][0], json::parse(R"([-1024, "minimum"])"));
    EXPECT_EQ(catalog["messages"][1]["cycle"], 100);
    EXPECT_FALSE(catalog["messages"][2].contains("cycle"));  // not cyclic
    EXPECT_FALSE(catalog["messages"][2]["signals"][0].contains("unit"));
}

TEST(DescribedCatalog, TheBusDatabaseGivesNoDescriptions)
{
    const Aggregator aggregator;
    const std::string catalog = aggregator.catalog();
    for (const char* key : {"\"cycle\"", "\"unit\"", "\"values\""}) {
        EXPECT_EQ(catalog.find(key), std::string::npos) << key;
    }
}

}  // namespace
