/*
 * Puts the dataset's main table into a prepared row change.
 */
#include "framework/SClientDataSet.h"

SClientDataSet::SClientDataSet(QObject *parent)
    : rulfex::ClientDataSet(parent)
{
}

void SClientDataSet::prepareChange(rulfex::RowChange &change)
{
    change.mainTable = m_mainTable;
}
