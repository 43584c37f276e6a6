#pragma once
// Texts the decoders print: navigational status, ship and cargo type, month.
#include <array>

namespace bv {

// Ten characters each; the trailing blanks are printed.
inline constexpr std::array<const char*, 16> NavStatusNames = {
    "under way ", "anchored  ", "no command", "restr.manv", "draft limt", "moored    ",
    "aground   ", "fishing   ", "sailing   ", "reserved  ", "reserved  ", "reserved  ",
    "reserved  ", "reserved  ", "reserved  ", "unknown   ",
};

// Eleven characters each, except "WIG" at 29 which has nine blanks (twelve
// characters) and is printed as such. 100 to 131 are the aid-to-navigation types.
inline constexpr std::array<const char*, 132> ShipTypeNames = {
    // 0-9
    "unspecified", "unspecified", "unspecified", "unspecified", "unspecified",
    "unspecified", "unspecified", "unspecified", "unspecified", "unspecified",
    // 10-19
    "reserved   ", "reserved   ", "reserved   ", "reserved   ", "resv.SAR ac",
    "resv.Met ob", "reserved   ", "reserved   ", "reserved   ", "reserved   ",
    // 20-29
    "Wing in Gnd", "WIG haz A  ", "WIG haz B  ", "WIG haz C  ", "WIG haz D  ",
    "WIG resv   ", "WIG resv   ", "WIG resv   ", "WIG resv   ", "WIG         ",
    // 30-39
    "Vessel:fish", "Vessel:towg", "Vessel:towg", "Vessel:dreg", "Vessel:dive",
    "Vessel:milt", "Vessel:sail", "Vessel:ples", "Vessel:resv", "Vessel:resv",
    // 40-49
    "Hi Spd Crft", "HiSpC haz A", "HiSpC haz B", "HiSpC haz C", "HiSpC haz D",
    "HiSpC resv ", "HiSpC resv ", "HiSpC resv ", "HiSpC resv ", "Hi Spd Crft",
    // 50-59
    "Pilot boat ", "SAR vessel ", "Tug        ", "Port tender", "Anti pollu.",
    "Law enforc.", "local      ", "local      ", "Medical tr.", "local      ",
    // 60-69
    "Passenger  ", "Passenger A", "Passenger B", "Passenger C", "Passenger D",
    "Passenger  ", "Passenger  ", "Passenger  ", "Passenger  ", "Passenger  ",
    // 70-79
    "Cargo ship ", "Cargo shipA", "Cargo shipB", "Cargo shipC", "Cargo shipD",
    "Cargo ship ", "Cargo ship ", "Cargo ship ", "Cargo ship ", "Cargo ship ",
    // 80-89
    "Tanker     ", "Tanker hazA", "Tanker hazB", "Tanker hazC", "Tanker hazD",
    "Tanker resv", "Tanker resv", "Tanker resv", "Tanker resv", "Tanker     ",
    // 90-99
    "Other ship ", "Other shipA", "Other shipB", "Other shipC", "Other shipD",
    "Other ship ", "Other ship ", "Other ship ", "Other ship ", "Other ship ",
    // 100-109
    "unspecified", "ref point  ", "racon      ", "structure  ", "spare      ",
    "f lt no sec", "f lt sector", "ld lt front", "ld lt rear ", "bcn, card N",
    // 110-119
    "bcn, card E", "bcn, card S", "bcn, card W", "bcn port   ", "bcn stbd   ",
    "bcn pr port", "bcn pr stbd", "bcn isolatd", "bcn safe wt", "bcn special",
    // 120-129
    "cardnal N  ", "cardnal E  ", "cardnal S  ", "cardnal W  ", "port marker",
    "stbd marker", "pref port  ", "pref stbd  ", "isol danger", "safe water ",
    // 130-131
    "special    ", "lt vessel  ",
};

// Months 1 to 12 at indexes 0 to 11.
inline constexpr std::array<const char*, 12> MonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

// The 4-bit status field cannot leave the table.
constexpr const char* nav_status_name(int status) { return NavStatusNames[status & 15]; }

constexpr const char* ship_type_name(int type) {
  return (type >= 0 && type < static_cast<int>(ShipTypeNames.size())) ? ShipTypeNames[type]
                                                                       : "other      ";
}

constexpr const char* month_name(int month) {
  return (month >= 1 && month <= 12) ? MonthNames[month - 1] : "***";
}

}  // namespace bv
