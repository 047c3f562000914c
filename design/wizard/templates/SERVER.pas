unit Server;

interface

uses{SERVER_USES}
  System.SysUtils,
  Tavik.HttpSys.Server,
  Tavik.HttpServer.Context,
  Tavik.HttpServer.Module;

procedure StartServer;
procedure StopServer;

implementation

uses
  System.IOUtils;

var
  TavikServer: THttpSysServer;

procedure StartServer;
begin
  if Assigned(TavikServer) then
    Exit;

  TavikServer := THttpSysServer.Create;
  TavikServer.AddModule(
    {TMODULETYPE}.Create(
      'http://{SERVER_HOST_NAME}:{SERVER_PORT}/{SERVER_PATH}',
      {MODULECREATIONPARAMETERS}
    )
  );
  TavikServer.Start;
end;

procedure StopServer;
begin
  FreeAndNil(TavikServer);
end;

initialization
  TavikServer := nil;

finalization
  StopServer;

end.
