// A report of one query, "SELECT region FROM sales": a test that keeps the SQLite file locked
// holds a report process inside its run for as long as it needs.
#pragma once

namespace varnelo::test {

inline constexpr const char* kRegionReport = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT region FROM sales"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxMasterData Name="Rows" Top="0" Height="20" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="R" Left="0" Top="0" Width="200" Height="18" Text="[Sales.&#34;region&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)";

} // namespace varnelo::test
