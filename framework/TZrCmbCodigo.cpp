/*
 * Hands the parent to the base class; the code lookups are inline in the header.
 */
#include "framework/TZrCmbCodigo.h"

TZrCmbCodigo::TZrCmbCodigo(QWidget *parent)
    : TCustomCmbCodigo(parent)
{
}

TZrCmbCodigo::~TZrCmbCodigo() = default;
