unit ConnectionModule;

interface

uses
  Corvane.Drivers.Interfaces,
  Corvane.SQL.{SQLDIALECTUSES},
  Corvane.Schema.{SQLDIALECTUSES},
  Corvane.Drivers.{DATABASEDRIVERUSES},
  System.SysUtils,
  System.Classes;

type
  {CONNMODULE_CLASSNAME} = class(TDataModule)
  public
    class function CreateConnection: IDBConnection;
    class function CreateFactory: IDBConnectionFactory;
    {ORVIDPOOLDECLARATION}
  end;

implementation

{%CLASSGROUP 'System.Classes.TPersistent'}

uses{ORVIDIMPLEMENTATIONUSES}
  Corvane.Drivers.Base;

{$R *.dfm}

class function {CONNMODULE_CLASSNAME}.CreateConnection: IDBConnection;
{CREATE_CONNECTION}

class function {CONNMODULE_CLASSNAME}.CreateFactory: IDBConnectionFactory;
begin
  Result := TDBConnectionFactory.Create(
    function: IDBConnection
    begin
      Result := CreateConnection;
    end
  );
end;

{ORVIDPOOLIMPLEMENTATION}

end.
