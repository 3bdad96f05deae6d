#pragma once

// The message of the refusal (a rulfex::Exception) that an action ends with; empty when the action
// goes through.

#include "platform/dataset/Exception.h"

#include <QString>

#include <functional>

inline QString refusalOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const rulfex::Exception &refusal) {
        return refusal.message();
    }
    return QString();
}
