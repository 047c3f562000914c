object fmServer: TfmServer
  Left = 0
  Top = 0
  Caption = 'Hello Server'
  ClientHeight = 124
  ClientWidth = 398
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  OldCreateOrder = False
  OnCreate = FormCreate
  OnDestroy = FormDestroy
  PixelsPerInch = 96
  TextHeight = 13
  object Label1: TLabel
    Left = 160
    Top = 48
    Width = 95
    Height = 13
    Caption = 'Server Not Running'
  end
end
