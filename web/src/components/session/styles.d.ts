// Stylesheets are bundled by Vite; importing one only attaches its rules.
declare module "*.css";
