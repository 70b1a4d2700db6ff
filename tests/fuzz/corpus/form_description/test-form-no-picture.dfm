object TestForm: TTestForm
  BorderIcons = [biSystemMenu, biMinimize]
  BorderStyle = bsDialog
  Caption = 'Test 测试（1）'
  ClientHeight = 200
  ClientWidth = 300
  Color = clBtnFace
  Font.Height = -11
  Font.Name = 'Tahoma'
  Position = poDesktopCenter
  object grpOuter: TGroupBox
    Left = -3
    Top = 8
    Width = 200
    Height = 150
    Caption = 'Group'
    Font.Height = -16
    Font.Name = 'Tahoma'
    TabOrder = 1
    object lblName: TLabel
      Left = 10
      Top = 24
      Width = 99
      Height = 99
      Caption = 'It''s red：'
      Color = clRed
      FocusControl = edtDigits
      Font.Color = clRed
      Font.Height = -20
      Font.Name = 'Tahoma'
    end
    object edtDigits: TEdit
      Left = 100
      Top = 24
      Width = 90
      Height = 27
      NumbersOnly = True
      TabOrder = 1
    end
    object edtAny: TEdit
      Left = 100
      Top = 60
      Width = 90
      Height = 27
      TabOrder = 0
      Text = 'x'
    end
    object pnlFrame: TPanel
      Left = 0
      Top = 0
      Width = 1
      Height = 1
      Align = alClient
      BevelInner = bvLowered
      BevelOuter = bvNone
      object imgPicture: TImage
        Left = 1
        Top = 1
        Width = 1
        Height = 1
        Align = alClient
        Stretch = True
      end
    end
  end
  object btnOff: TButton
    Left = 210
    Top = 20
    Width = 80
    Height = 30
    Caption = 'Off'
    Enabled = False
    TabOrder = 0
    OnClick = btnOffClick
  end
  object btnGo: TButton
    Left = 210
    Top = 60
    Width = 80
    Height = 30
    Caption = 'Go'
    TabOrder = 2
    OnClick = btnGoClick
  end
end
