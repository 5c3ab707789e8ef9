/*
 * Turns a Failure into one text, flipping the sign of its -errno for strerror.
 */
#include "platform/base/failure.h"

#include <cstring>

std::string failure_message(const Failure& failure)
{
    if (failure.error == 0)
        return failure.context;
    const char* text = std::strerror(-failure.error);
    return failure.context.empty() ? std::string(text) : failure.context + ": " + text;
}
