program {PROJECT_NAME};

uses
  System.StartUpCopy,
  FMX.Forms;

begin
  Application.Initialize;
  Application.Run;
end.
