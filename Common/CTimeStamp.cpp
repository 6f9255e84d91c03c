/*
 * Copies one local clock reading into the object, with the day of the week before the day.
 */
#include "Common/CTimeStamp.h"

#include "plat/clock.h"

CTimeStamp::CTimeStamp() {
    const plat::LocalTime t = plat::GetLocalTime();
    m_time = CSystemTime{t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
}

CTimeStamp::~CTimeStamp() = default;
