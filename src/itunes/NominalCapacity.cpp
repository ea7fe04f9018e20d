// Nominal size classes of device capacities: the device's own GiB figure and the GB
// figure iTunes reports for its source give different numbers for one device; their
// classes are compared instead.
#include "core/Logger.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "itunes/ITunesBridge.h"

namespace {

// Sorts a capacity into a class by scanning one table of open intervals and returning the nominal
// figure of the row that holds it. Whether a device is given, and its dynamic type, picks the
// table; a capacity outside that table's rows is reported and gives 0. The tables differ in their
// bounds, so one capacity can land in different classes: 6.5 is 8 for iTunes and 6 for an iPod.
struct Row {
    double lower;  // exclusive
    double upper;  // exclusive
    double nominal;
};

// The first row starts below zero so that 0 itself gets class 0.5; in the other two tables 0
// matches no row.
const Row kITunesRows[] = {{-0.1, 0.6, 0.5},  {0.6, 1.1, 1},      {1.1, 2.1, 2},    {2.1, 4.2, 4},
                           {4.2, 5.2, 5},     {5.2, 8.2, 8},      {8.2, 10.3, 10},  {10.3, 15.37, 15},
                           {15.37, 17, 16},   {17, 20.5, 20},     {20.5, 30.73, 30}, {30.73, 32.769, 32},
                           {32.769, 42, 40},  {42, 61.441, 60},   {61.441, 67, 64}, {67, 90, 80},
                           {90, 130, 120},    {130, 170, 160},    {230, 235, 220}};
const Row kIPodRows[] = {{0, 0.6, 0.5},   {0.6, 1.1, 1},     {1.1, 2.1, 2},   {3.2, 4.2, 4},   {4.2, 5.2, 5},
                         {5.2, 7, 6},     {7, 8.2, 8},       {8.2, 10.3, 10}, {10.3, 15.37, 15}, {15.37, 17, 16},
                         {17, 22, 20},    {22, 33, 30},      {33, 43, 40},    {43, 70, 60},    {70, 90, 80},
                         {90, 130, 120},  {130, 170, 160},   {210, 230, 220}};
const Row kIOSRows[] = {{0, 5, 4}, {5, 10, 8}, {10, 20, 16}, {20, 40, 32}, {40, 80, 64}, {80, 140, 128}};

template <size_t N>
double lookUp(const Row (&rows)[N], double capacity, const char* table) {
    // Both bounds are exclusive: in the iOS table 29.8 gives 32, but exactly 20 gives 0.
    for (const Row& r : rows)
        if (capacity > r.lower && capacity < r.upper) return r.nominal;
    Logger::lg(QStringLiteral("Unknown Device Size(") + QString::fromLatin1(table) + QStringLiteral(")(") +
                   QString::number(capacity) +
                   QStringLiteral("): Please choose from the Help menu \"Email\" to report this, thanks!"),
               QStringLiteral("toUser FontRed sendErrMsg"));
    return 0;
}

}  // namespace

double ITunesBridge::NominalCapacity_get(double capacity, const MediaDevice* device) {
    if (!device) return lookUp(kITunesRows, capacity, "iTunes");
    if (dynamic_cast<const IPodDiskDevice*>(device)) return lookUp(kIPodRows, capacity, "iPod");
    if (dynamic_cast<const IOSDevice*>(device)) return lookUp(kIOSRows, capacity, "iOS");
    // A device of neither type has no table and keeps its figure, without a report.
    return capacity;
}
