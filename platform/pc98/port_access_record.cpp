/*
 * Formats one port access as fixed-width text, with the port as four hexadecimal digits and the
 * value as two.
 */
#include "platform/pc98/port_access_record.h"

#include <cstdio>
#include <ostream>

std::ostream& operator<<(std::ostream& stream, const PortAccessRecord& record)
{
    char text[24];
    std::snprintf(text, sizeof text, "%s %04Xh %02Xh", record.direction == PortDirection::in ? "in" : "out",
                  unsigned{record.port}, unsigned{record.value});
    return stream << text;
}
