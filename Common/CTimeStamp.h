// The local date and time taken when the object is constructed.
#pragma once

#include <cstdint>

struct CSystemTime {
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek;
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

class CTimeStamp {
public:
    CTimeStamp();
    virtual ~CTimeStamp();

    const CSystemTime& GetTime() const { return m_time; }

    CSystemTime m_time;
};
