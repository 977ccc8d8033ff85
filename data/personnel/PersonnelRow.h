#pragma once
// Reading one row of "User.*, Department.Name" (positions 0 to 24) into a
// person record; shared by the person and the mobile-access readers.
#include "core/db/CppSQLite3.h"
#include "data/personnel/Personnel.h"

namespace orvo::store {

template <class Query>
void ReadPersonnelRow(Query& query, PersonnelBaseInfo& person);

extern template void ReadPersonnelRow(CppSQLite3StatementQuery&, PersonnelBaseInfo&);
extern template void ReadPersonnelRow(CppSQLite3Query&, PersonnelBaseInfo&);

}  // namespace orvo::store
