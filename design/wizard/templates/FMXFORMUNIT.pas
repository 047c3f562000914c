unit MainFormFMX;

interface

uses
  System.SysUtils, System.Types, System.UITypes, System.Classes, System.Variants,
  FMX.Types, FMX.Controls, FMX.Forms, FMX.Graphics, FMX.Dialogs, FMX.StdCtrls,
  FMX.Controls.Presentation;

type
  TForm1 = class(TForm)
    Label1: TLabel;
    procedure FormCreate(Sender: TObject);
    procedure FormDestroy(Sender: TObject);
  end;

var
  Form1: TForm1;

implementation

uses
  Server;

{$R *.fmx}

procedure TForm1.FormCreate(Sender: TObject);
begin
  StartServer;
  Label1.Text := 'Server running!';
end;

procedure TForm1.FormDestroy(Sender: TObject);
begin
  StopServer;
end;

end.
