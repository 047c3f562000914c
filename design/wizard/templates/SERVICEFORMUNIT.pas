unit ServiceModule;

interface

uses
  Winapi.Windows, Winapi.Messages, System.SysUtils, System.Classes, Vcl.SvcMgr;

type
  THelloServer = class(TService)
    procedure ServiceStart(Sender: TService; var Started: Boolean);
    procedure ServiceStop(Sender: TService; var Stopped: Boolean);
    procedure ServiceShutdown(Sender: TService);
  public
    function GetServiceController: TServiceController; override;
  end;

var
  HelloServer: THelloServer;

implementation

uses
  Server;

{$R *.dfm}

procedure ServiceController(CtrlCode: DWord); stdcall;
begin
  HelloServer.Controller(CtrlCode);
end;

function THelloServer.GetServiceController: TServiceController;
begin
  Result := ServiceController;
end;

procedure THelloServer.ServiceStart(Sender: TService; var Started: Boolean);
begin
  StartServer;
end;

procedure THelloServer.ServiceStop(Sender: TService; var Stopped: Boolean);
begin
  StopServer;
end;

procedure THelloServer.ServiceShutdown(Sender: TService);
begin
  StopServer;
end;

end.
