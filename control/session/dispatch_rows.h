// The registration rows of the two dispatch tables: every message id the session hands
// to a handler, with its event name and the handler class and function that own it.
// Handler code binds a function to its rows; RegConnectFunc/RegMcuFunc insert the rows
// that have one, and the listing below names those still open.
#ifndef CONTROL_SESSION_DISPATCH_ROWS_H
#define CONTROL_SESSION_DISPATCH_ROWS_H

#include <stddef.h>

#include <vector>

#include "cipher/pelmo_export.h"
#include "control/model/model_types.h"

constexpr u8 kLoginTable = 0;  // idle state: the login road
constexpr u8 kServTable = 1;   // logged in: the service handlers
constexpr int kLoginRows = 65;
constexpr int kServRows = 422;

struct TDispatchRow {
    u8 m_byTable;
    u16 m_wEvent;
    const char* m_pszEvent;
    const char* m_pszClass;
    const char* m_pszHandler;
};

// All 487 rows, login rows first, each class's rows in ascending id order.
PELMO_EXPORT const TDispatchRow* GetDispatchRows(size_t* pnCount);
// The row of an id in a table, or null.
PELMO_EXPORT const TDispatchRow* FindDispatchRow(u8 byTable, u16 wEvent);
// Rows of one table (65 or 422); ids that have a row in both tables (41).
PELMO_EXPORT int DispatchRowCount(u8 byTable);
PELMO_EXPORT int DispatchIdsInBothTables();

// Rows that have no handler bound yet.  With bPrint each is printed to the console as
// "table class::handler id name", followed by the counts.  Returns the number open.
PELMO_EXPORT int ListOpenDispatchRows(std::vector<const TDispatchRow*>* pvecOut, bool bPrint);

#endif
