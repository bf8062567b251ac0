/* Identifiers of Quelmar's resources and dialog controls.
 *
 * One list shared by the resource script, the window backends and the form
 * logic. Plain #defines only, so that resource compilers read it too. */
#ifndef QUELMAR_RESOURCE_IDS_H
#define QUELMAR_RESOURCE_IDS_H

/* Resources. */
#define IDD_TRANSFORM_DIALOG 102 /* the main dialog template */
#define IDI_QUELMAR 128          /* the program's icon group */

/* Commands that the dialog base handles itself. */
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
#ifndef IDC_STATIC
#define IDC_STATIC (-1) /* labels that nothing addresses */
#endif

/* SDSS input magnitudes. */
#define IDC_U_PRIME 1000
#define IDC_G_PRIME 1001
#define IDC_R_PRIME 1002
#define IDC_I_PRIME 1003

/* Johnson-Cousins magnitudes. */
#define IDC_U 1005
#define IDC_B 1006
#define IDC_V 1007
#define IDC_RC 1008
#define IDC_IC 1009

#define IDC_TRANSFORM 1010 /* Transform button */
#define IDC_MESSAGE 1011   /* message area */

/* Johnson-Cousins colours. */
#define IDC_U_B 1012
#define IDC_B_V 1013
#define IDC_V_RC 1014
#define IDC_RC_IC 1015

#define IDC_ABOUT 1016 /* About button */

/* Uncertainties of the SDSS inputs. */
#define IDC_DU_PRIME 1017
#define IDC_DG_PRIME 1018
#define IDC_DR_PRIME 1019
#define IDC_DI_PRIME 1020

/* Uncertainties of the colours. */
#define IDC_DU_B 1022
#define IDC_DB_V 1023
#define IDC_DV_RC 1025
#define IDC_DRC_IC 1026

/* Uncertainties of the magnitudes. */
#define IDC_DU 1027
#define IDC_DB 1028
#define IDC_DRC 1029
#define IDC_DIC 1030
#define IDC_DV 1031

#endif
